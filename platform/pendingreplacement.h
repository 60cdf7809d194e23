#pragma once

#include <QString>

#include <memory>
#include <string_view>

// The new content of the file at a path, written as it comes into a temporary file beside the
// file the path names (a symbolic link followed, as ReplaceFile does); Commit puts it in that
// file's place durably, as ReplaceFile does, if the place still holds what it held when the
// temporary file was made. The file stays as it was until then, and a replacement dropped
// uncommitted takes its temporary file with it.
class PendingReplacement {
public:
    explicit PendingReplacement(const QString& path);
    ~PendingReplacement();
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;

    // Makes the temporary file, once; false when it cannot be made.
    bool Open();
    bool IsOpen() const;
    // Appends bytes to the new content; false once a write has failed.
    bool Write(std::string_view bytes);
    // False, the file as it was, when a step failed or the place changed.
    bool Commit();
    // The errno of the step that failed.
    int Error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
