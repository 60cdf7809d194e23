#pragma once

#include "filehandle.h"

#include <QString>

#include <string_view>

// A new file made under a temporary name and renamed to its own once complete and synced, so
// that no reader sees it cut short. Readable by everyone and writable by its owner, like a file
// put up for others to fetch. Whatever stands at the target, a link too, is replaced by the
// rename, never followed. Dropped uncommitted, it takes its temporary file with it.
class NewFile {
public:
    // The temporary file is made at once; Error tells why it could not be.
    explicit NewFile(const QString& temporaryPath);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // 0, or the errno.
    int Error() const { return error_; }
    int Write(std::string_view bytes);
    // Syncs it and renames it to target; 0, or the errno.
    int Commit(const QString& target);

private:
    QString temporary_;
    FileHandle file_;
    int error_ = 0;
    bool committed_ = false;
};
