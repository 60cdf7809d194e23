/*
 * Spreads one Replacing over separate calls: Open begins it, Write feeds it and Commit finishes
 * it. The optional holding it doubles as the open flag, so Write and Commit return false before
 * Open and after Commit.
 */
#include "pendingreplacement.h"
#include "replacing.h"

#include <cerrno>
#include <optional>

using posix::Replacing;

struct PendingReplacement::State {
    QString path;
    std::optional<Replacing> replacing;
    bool begun = false;
    int error = 0;
};

PendingReplacement::PendingReplacement(const QString& path) : state_(std::make_unique<State>()) {
    state_->path = path;
}

PendingReplacement::~PendingReplacement() = default;

bool PendingReplacement::Open() {
    if (state_->begun)
        return IsOpen();
    // Set before the attempt, so a replacement that failed to open or was committed is not begun
    // again.
    state_->begun = true;
    const FilePlace place = PlaceOf(state_->path);
    // The stamp taken now is what the place must still hold at Commit.
    state_->replacing.emplace(place, StampOf(place));
    if (state_->replacing->Begin())
        return true;
    // Copied out before the reset below destroys the Replacing that holds it.
    state_->error = state_->replacing->Outcome() == FileReplacement::Outcome::Changed
                        ? EAGAIN
                        : state_->replacing->Error();
    state_->replacing.reset();
    return false;
}

bool PendingReplacement::IsOpen() const {
    return state_->replacing.has_value();
}

bool PendingReplacement::Write(std::string_view bytes) {
    if (!IsOpen())
        return false;
    if (!state_->replacing->Put(bytes)) {
        state_->error = state_->replacing->Error();
        return false;
    }
    return true;
}

bool PendingReplacement::Commit() {
    if (!IsOpen())
        return false;
    const FileReplacement done = state_->replacing->Finish({});
    // Ended whatever the outcome, so a failed Commit cannot be repeated; a new object is needed.
    state_->replacing.reset();
    if (done.outcome == FileReplacement::Outcome::Replaced)
        return true;
    state_->error = done.outcome == FileReplacement::Outcome::Changed ? EAGAIN : done.error;
    return false;
}

int PendingReplacement::Error() const {
    return state_->error;
}
