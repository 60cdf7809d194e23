#pragma once

#include "filehandle.h"

#include <cstddef>
#include <optional>
#include <string_view>

// The bytes of an open regular file mapped into memory, read-only, unmapped when this goes.
//
// A program that cuts the file short in place while it is mapped would make a read past the
// new end fault: such a read then sees zero bytes instead of the program being killed.
class MappedFile {
public:
    // The first size bytes of the open file; nothing when the system cannot map it or guard it.
    static std::optional<MappedFile> Map(const FileHandle& file, std::size_t size);

    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Bytes() const { return {begin_, size_}; }
    // A handle of its own on the file mapped, for the system to copy spans of it to another
    // file; not Valid when none could be had.
    const FileHandle& File() const { return file_; }

private:
    MappedFile() = default;
    const char* begin_ = nullptr;
    std::size_t length_ = 0; // mapped, whole pages
    std::size_t size_ = 0;
    int slot_ = -1; // of the guard that forgives a read past a cut
    FileHandle file_;
};
