#pragma once

#include "fileaccess.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <string_view>

// The bytes of one state of a file, held unchanged while any copy of this lives: copies share
// them. A large regular file is mapped into memory rather than read, so that its pages come
// from the system's file cache without being copied; where the file system cannot map it, or
// the file is small, it is read into a buffer.
//
// Every writer of ours replaces a file by a rename, so a mapped file keeps its bytes. A program
// that cuts the file short in place while it is mapped would make a read past the new end fault:
// such a read then sees zero bytes instead of the program being killed, and the file's stamp,
// which the cut changes, tells every reader to read it again.
struct SharedTextContent;

class SharedText {
public:
    SharedText() = default;
    // Bytes already in memory, such as a file's new content.
    explicit SharedText(QByteArray bytes);

    std::string_view View() const;
    std::size_t Size() const { return View().size(); }
    bool Mapped() const;
    // The bytes with the file they were mapped from, for a writer to copy spans of them from the
    // file itself; no file when they are not mapped.
    FileBackedBytes Backing() const;

    // Files at least this large are mapped.
    static constexpr std::size_t kSmallestMapped = 256 * 1024;

private:
    struct Held;
    explicit SharedText(std::shared_ptr<const Held> held);
    friend SharedTextContent ReadSharedText(const FilePlace& place);
    std::shared_ptr<const Held> held_;
};

// The whole of a regular file, as ReadRegularFile gives it, but mapped where it can be.
struct SharedTextContent {
    FileStamp stamp;
    SharedText text; // when stamp.state is Present
};
SharedTextContent ReadSharedText(const QString& path);
SharedTextContent ReadSharedText(const FilePlace& place);
