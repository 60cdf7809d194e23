#include "replacing.h"
#include "posixfiles.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix::Native;
using posix::StampFrom;

namespace {

// Writes a piece of the new file at the descriptor's position; 0 or the errno. A piece within
// source is copied from source's file by the system; where the system cannot (another file
// system, an old kernel) or the file ends early, the rest comes from memory.
int WritePiece(int fd, std::string_view piece, FileBackedBytes source) {
    const char* const from = source.bytes.data();
    if (source.file != nullptr && source.file->Valid() && !piece.empty() && piece.data() >= from &&
        piece.data() + piece.size() <= from + source.bytes.size()) {
        auto offset = static_cast<loff_t>(piece.data() - from);
        const int in = static_cast<int>(source.file->Native());
        while (!piece.empty()) {
            const ssize_t n = ::copy_file_range(in, &offset, fd, nullptr, piece.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            piece.remove_prefix(static_cast<size_t>(n));
        }
    }
    return posix::WriteAll(fd, piece.data(), piece.size());
}

// What stands at the place, looked at from its open folder: the stamp to compare with the one
// read, and whether it is a file to replace.
FileStamp Looked(int folder, const FilePlace& place, struct stat* info) {
    if (::fstatat(folder, Native(place.name).constData(), info, AT_SYMLINK_NOFOLLOW) != 0) {
        const FileStamp::State state = posix::StateOfError(errno);
        // Nothing is made through a link: a new file is made only at the path itself.
        if (state == FileStamp::State::Missing && place.link)
            return {FileStamp::State::Elsewhere};
        return {state};
    }
    if (S_ISLNK(info->st_mode))
        return {FileStamp::State::Elsewhere};
    const FileStamp stamp = StampOf(place);
    if (stamp.state == FileStamp::State::Elsewhere)
        return stamp;
    return StampFrom(*info);
}

FileReplacement Failed(int error) {
    return {FileReplacement::Outcome::Failed, {}, error};
}

} // namespace

namespace posix {

// The new file beside the one it replaces: a file without a name while it is written, where
// the file system can make one, so that a program killed meanwhile leaves nothing behind; it
// gets a temporary name only once complete, just before the rename. Removed unless it took the
// replaced file's place.
class TemporaryFile {
public:
    TemporaryFile(int folder, const QByteArray& name) : folder_(folder), name_(name) {
        // The mode is what a new file of the writer's gets; the replaced file's is given below.
        fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const QByteArray candidate = Candidate();
            fd_ = ::openat(folder_, candidate.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                temporary_ = candidate;
            else if (errno != EEXIST)
                break;
        }
        error_ = fd_ < 0 ? errno : 0;
    }
    ~TemporaryFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!temporary_.isEmpty())
            ::unlinkat(folder_, temporary_.constData(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Fd() const { return fd_; }
    int Error() const { return error_; }
    // Names the file, synced and complete, closes it and renames it to name; 0 or the errno.
    int RenameTo(const QByteArray& name) {
        if (temporary_.isEmpty()) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
            for (int attempt = 0; attempt < 100 && temporary_.isEmpty(); ++attempt) {
                const QByteArray candidate = Candidate();
                if (::linkat(AT_FDCWD, self.constData(), folder_, candidate.constData(),
                             AT_SYMLINK_FOLLOW) == 0)
                    temporary_ = candidate;
                else if (errno != EEXIST)
                    return errno;
            }
            if (temporary_.isEmpty())
                return EEXIST;
        }
        if (::close(std::exchange(fd_, -1)) != 0)
            return errno;
        if (::renameat(folder_, temporary_.constData(), folder_, name.constData()) != 0)
            return errno;
        temporary_.clear();
        return 0;
    }

private:
    // A temporary name of ours: the file's name, a dot and six letters or digits.
    QByteArray Candidate() const {
        QByteArray candidate = name_ + '.';
        for (int i = 0; i < 6; ++i)
            candidate += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)];
        return candidate;
    }

private:
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int folder_;
    QByteArray name_;
    QByteArray temporary_; // none while the file has no name
    int fd_ = -1;
    int error_ = 0;
};

Replacing::Replacing(const FilePlace& place, const FileStamp& expected)
    : place_(place), expected_(expected) {}

Replacing::~Replacing() = default;

bool Replacing::Begin() {
    if (expected_.state != FileStamp::State::Present &&
        expected_.state != FileStamp::State::Missing)
        return Fail(EINVAL);
    folder_ =
        FileHandle(::open(Native(place_.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.Valid())
        return Fail(errno);
    struct stat before {};
    if (Looked(Folder(), place_, &before) != expected_) {
        outcome_ = FileReplacement::Outcome::Changed;
        return false;
    }
    const bool replacing = expected_.state == FileStamp::State::Present;
    // Read-only means the owner may not write, for every user: root is refused too, as the
    // Windows read-only attribute refuses everyone.
    struct stat folderInfo {};
    if (::fstat(Folder(), &folderInfo) != 0)
        return Fail(errno);
    if ((replacing && (before.st_mode & S_IWUSR) == 0) || (folderInfo.st_mode & S_IWUSR) == 0)
        return Fail(EACCES);
    file_ = std::make_unique<TemporaryFile>(Folder(), Native(place_.name));
    if (file_->Fd() < 0)
        return Fail(file_->Error());
    if (replacing) {
        (void)::fchmod(file_->Fd(), before.st_mode & 07777);
        // Root saving a member's file leaves it theirs. Anyone else cannot give a file
        // away, and the file then becomes the writer's, as any replaced file does.
        if (before.st_uid != ::geteuid() || before.st_gid != ::getegid())
            (void)::fchown(file_->Fd(), before.st_uid, before.st_gid);
    }
    return true;
}

bool Replacing::Put(std::string_view piece, FileBackedBytes source) {
    if (error_ == 0)
        error_ = WritePiece(file_->Fd(), piece, source);
    size_ += static_cast<std::int64_t>(piece.size());
    return error_ == 0;
}

FileReplacement Replacing::Finish(const std::function<void()>& beforeRename) {
    if (outcome_ == FileReplacement::Outcome::Changed || error_ != 0 || !file_)
        return {outcome_, {}, error_};
    // A write that runs out of room may only show at the sync; the sync puts content and
    // owner on the disk before the rename can.
    struct stat written {};
    if (::fsync(file_->Fd()) != 0 || ::fstat(file_->Fd(), &written) != 0)
        return Failed(errno);
    if (written.st_size != size_)
        return Failed(EIO);
    if (beforeRename)
        beforeRename();
    // Under the caller's lock no writer of ours comes between this look and the rename.
    struct stat now {};
    if (Looked(Folder(), place_, &now) != expected_)
        return {FileReplacement::Outcome::Changed, {}, 0};
    if (const int renamed = file_->RenameTo(Native(place_.name)); renamed != 0)
        return Failed(renamed);
    // Without it a power cut can bring back the old file after the save was reported. The
    // new file is in place whatever this gives: reporting the save as failed would be
    // untrue.
    ::fsync(Folder());
    return {FileReplacement::Outcome::Replaced, StampFrom(written), 0};
}

} // namespace posix
