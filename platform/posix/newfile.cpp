#include "newfile.h"
#include "posixfiles.h"

#include <fcntl.h>
#include <unistd.h>

using posix::Native;

NewFile::NewFile(const QString& temporaryPath)
    : temporary_(temporaryPath),
      file_(::open(Native(temporaryPath).constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)) {
    if (!file_.Valid())
        error_ = errno;
}

NewFile::~NewFile() {
    // One that could not be made may be another's of the same name.
    const bool made = error_ == 0 || file_.Valid();
    file_.Close();
    if (made && !committed_)
        ::unlink(Native(temporary_).constData());
}

int NewFile::Write(std::string_view bytes) {
    if (!file_.Valid())
        return error_ != 0 ? error_ : EBADF;
    return posix::WriteAll(static_cast<int>(file_.Native()), bytes.data(), bytes.size());
}

int NewFile::Commit(const QString& target) {
    if (!file_.Valid())
        return error_ != 0 ? error_ : EBADF;
    // The data must be on disk before the name points at it, or a crash could publish an
    // empty file.
    if (::fsync(static_cast<int>(file_.Native())) != 0 || !file_.Close())
        return errno;
    if (::rename(Native(temporary_).constData(), Native(target).constData()) != 0)
        return errno;
    committed_ = true;
    return 0;
}
