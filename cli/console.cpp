/*
 * Writes results to one stream, and messages and progress to the other, ending the progress line
 * before a message is printed.
 */
#include "console.h"

Console::Console(std::FILE* out, std::FILE* err) : out_(out), err_(err), progress_(err) {}

Console::~Console() {
    // The progress line is closed before the results are flushed.
    progress_.End();
    std::fflush(out_);
}

void Console::Write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
}

void Console::WriteLine(const QString& line) {
    Write(line.toUtf8() + '\n');
}

void Console::Message(const QString& line) {
    progress_.End();
    std::fputs(("lovard-catalogue: " + line + '\n').toUtf8().constData(), err_);
    std::fflush(err_);
}

void Console::Progress(const QString& label, int done, int total) {
    // Work with a total of 0 counts as finished at once.
    const bool finished = done >= total;
    if (progress_.Due(finished))
        progress_.Draw(QStringLiteral("%1: %2/%3").arg(label).arg(done).arg(total), finished);
}
