#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

namespace {

// A signal while the password is typed must not leave the terminal without echo.
volatile std::sig_atomic_t silencedTerminal = -1;
termios echoingState{};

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

constexpr qint64 kQuietMs = 1000;
constexpr qint64 kRedrawMs = 100;

} // namespace

Terminal::Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

Terminal::~Terminal() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool Terminal::Open() const {
    return fd_ >= 0;
}

std::optional<QString> Terminal::Ask(const QString& prompt, bool echo) const {
    if (fd_ < 0)
        return std::nullopt;
    const QByteArray text = prompt.toUtf8();
    if (::write(fd_, text.constData(), static_cast<size_t>(text.size())) != text.size())
        return std::nullopt;
    std::optional<EchoOff> silence;
    if (!echo)
        silence.emplace(fd_);
    QByteArray line;
    char c = 0;
    while (::read(fd_, &c, 1) == 1) {
        if (c == '\n')
            return QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
        line += c;
    }
    return std::nullopt;
}

Terminal::ProgressLine::ProgressLine(std::FILE* stream)
    : stream_(stream), terminal_(::isatty(::fileno(stream)) == 1) {
    clock_.start();
}

Terminal::ProgressLine::~ProgressLine() {
    End();
}

bool Terminal::ProgressLine::Due(bool finished) const {
    const qint64 now = clock_.elapsed();
    return terminal_ && now >= kQuietMs && (finished || now - lastDrawn_ >= kRedrawMs);
}

void Terminal::ProgressLine::Draw(const QString& text, bool finished) {
    if (!Due(finished))
        return;
    lastDrawn_ = clock_.elapsed();
    shown_ = true;
    std::fputs(("\r" + text).toUtf8().constData(), stream_);
    std::fflush(stream_);
}

void Terminal::ProgressLine::End() {
    if (!shown_)
        return;
    std::fputs("\n", stream_);
    std::fflush(stream_);
    shown_ = false;
}

Terminal::InterruptWatch::InterruptWatch() {
    struct sigaction note {};
    note.sa_handler = NoteInterrupt;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &note, &previous_[i]);
}

Terminal::InterruptWatch::~InterruptWatch() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &previous_[i], nullptr);
}

bool Terminal::InterruptWatch::Interrupted() {
    return interrupted != 0;
}
