/*
 * Prompts on the controlling terminal and reads one line, with echo switched off on request, and
 * separately turns ending signals into a flag. Signal handlers get no context of their own, so the
 * silenced descriptor, its saved settings and the flag are file-wide; only one EchoOff can
 * therefore be active at a time.
 */
#include "terminaldevice.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

namespace {

// A signal while the password is typed must not leave the terminal without echo.
volatile std::sig_atomic_t silencedTerminal = -1;
termios echoingState{};

// With the default action back in place, raising the signal again ends the program by that signal,
// so its parent sees the true cause.
void RestoreEchoAndDie(int signal) {
    if (silencedTerminal >= 0)
        ::tcsetattr(silencedTerminal, TCSAFLUSH, &echoingState);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &echoingState) != 0)
            return;
        // The settings and the descriptor are stored before the handlers go in and before echo
        // goes off, so a signal at any later point finds what it needs. When tcgetattr fails, the
        // descriptor stays -1 and the destructor does nothing.
        silencedTerminal = fd;
        struct sigaction restore {};
        restore.sa_handler = RestoreEchoAndDie;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &restore, &previous_[i]);
        termios silent = echoingState;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &silent);
    }
    ~EchoOff() {
        if (silencedTerminal < 0)
            return;
        ::tcsetattr(silencedTerminal, TCSAFLUSH, &echoingState);
        // The typed Enter was not echoed either, so the cursor still stands on the prompt's line.
        [[maybe_unused]] const auto newline = ::write(silencedTerminal, "\n", 1);
        silencedTerminal = -1;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous_[std::size(kSignals)]{};
};

volatile std::sig_atomic_t interrupted = 0;

void NoteInterrupt(int) {
    interrupted = 1;
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

TerminalDevice::TerminalDevice() : file_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

std::optional<QByteArray> TerminalDevice::Ask(const QByteArray& prompt, bool echo) const {
    if (!file_.Valid())
        return std::nullopt;
    const int fd = static_cast<int>(file_.Native());
    if (::write(fd, prompt.constData(), static_cast<size_t>(prompt.size())) != prompt.size())
        return std::nullopt;
    // Every return below destroys this, which brings the echo back.
    std::optional<EchoOff> silence;
    if (!echo)
        silence.emplace(fd);
    QByteArray line;
    char c = 0;
    // One byte at a time, so nothing after the line end is consumed. End of input or a failed read
    // drops what was typed so far.
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n')
            return line.endsWith('\r') ? line.chopped(1) : line;
        line += c;
    }
    return std::nullopt;
}

bool TerminalDevice::IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

struct InterruptSignals::Previous {
    struct sigaction actions[std::size(kInterrupts)]{};
};

InterruptSignals::InterruptSignals() : previous_(std::make_unique<Previous>()) {
    // Set without SA_RESTART, so a noted signal breaks a blocking read instead of letting it
    // resume.
    struct sigaction note {};
    note.sa_handler = NoteInterrupt;
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i)
        ::sigaction(kInterrupts[i], &note, &previous_->actions[i]);
}

InterruptSignals::~InterruptSignals() {
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i)
        ::sigaction(kInterrupts[i], &previous_->actions[i], nullptr);
}

// The flag is not reset, so it stays true after the object that noted the signal is gone.
bool InterruptSignals::Noted() {
    return interrupted != 0;
}
