#pragma once

// The steps of a replacement, for the POSIX implementation files alone.

#include "fileaccess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace posix {

class TemporaryFile;

// One replacement under way: the place checked, the temporary file made and written, then
// checked again and renamed.
class Replacing {
public:
    Replacing(const FilePlace& place, const FileStamp& expected);
    ~Replacing();
    Replacing(const Replacing&) = delete;
    Replacing& operator=(const Replacing&) = delete;

    // Checks the place and makes the temporary file; Outcome() tells why not.
    bool Begin();
    // Appends a piece; false once a write has failed.
    bool Put(std::string_view piece, FileBackedBytes source = {});
    // Syncs the new file, runs beforeRename, checks the place again and renames.
    FileReplacement Finish(const std::function<void()>& beforeRename);

    FileReplacement::Outcome Outcome() const { return outcome_; }
    int Error() const { return error_; }

private:
    int Folder() const { return static_cast<int>(folder_.Native()); }
    bool Fail(int error) {
        error_ = error;
        return false;
    }

    FilePlace place_;
    FileStamp expected_;
    FileHandle folder_;
    std::unique_ptr<TemporaryFile> file_;
    FileReplacement::Outcome outcome_ = FileReplacement::Outcome::Failed;
    int error_ = 0;
    std::int64_t size_ = 0;
};

} // namespace posix
