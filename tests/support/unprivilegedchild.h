#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs body in a child process as a user who is not root (root reads and writes every file and
// folder, whatever its mode) and gives its exit code: 100 when root could not be left, 101
// when the child did not end normally.
inline int RunUnprivileged(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}
