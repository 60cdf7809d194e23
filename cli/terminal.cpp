/*
 * Asks questions through the terminal device, converting text to and from UTF-8, and draws a
 * progress line whose clock decides when it may appear and whose shown state decides whether a
 * closing newline is owed.
 */
#include "terminal.h"

namespace {

constexpr qint64 kQuietMs = 1000;
constexpr qint64 kRedrawMs = 100;

} // namespace

bool Terminal::Open() const {
    return device_.Open();
}

std::optional<QString> Terminal::Ask(const QString& prompt, bool echo) const {
    const std::optional<QByteArray> line = device_.Ask(prompt.toUtf8(), echo);
    if (!line)
        return std::nullopt;
    return QString::fromUtf8(*line);
}

Terminal::ProgressLine::ProgressLine(std::FILE* stream)
    : stream_(stream), terminal_(TerminalDevice::IsTerminal(stream)) {
    clock_.start();
}

Terminal::ProgressLine::~ProgressLine() {
    End();
}

bool Terminal::ProgressLine::Due(bool finished) const {
    const qint64 now = clock_.elapsed();
    // A line drawn at 1000 ms is not due at 1050 but is at 1100, or at once when finished.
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
    // A second End, such as the destructor's, then writes nothing.
    shown_ = false;
}
