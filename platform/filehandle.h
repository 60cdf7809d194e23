#pragma once

#include <cstdint>
#include <utility>

// An open file of the operating system, closed when this goes. Its value is the system's own
// (a descriptor here, a handle on Windows) and means something only to the port's
// implementation files.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(std::intptr_t native) : native_(native) {}
    ~FileHandle() { Close(); }
    FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            Close();
            native_ = std::exchange(other.native_, kNone);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool Valid() const { return native_ != kNone; }
    std::intptr_t Native() const { return native_; }
    // Closes it now; false when the system reported a failure (errno tells it), such as a
    // write that could not be completed.
    bool Close();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t native_ = kNone;
};
