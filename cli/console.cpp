#include "console.h"

#include <unistd.h>

Console::Console(std::FILE* out, std::FILE* err)
    : out_(out), err_(err), errIsTerminal_(::isatty(::fileno(err)) == 1) {
    clock_.start();
}

Console::~Console() {
    EndProgress();
    std::fflush(out_);
}

void Console::Write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
}

void Console::WriteLine(const QString& line) {
    Write(line.toUtf8() + '\n');
}

void Console::Message(const QString& line) {
    EndProgress();
    std::fputs(("lovard-catalogue: " + line + '\n').toUtf8().constData(), err_);
    std::fflush(err_);
}

void Console::Progress(const QString& label, int done, int total) {
    const qint64 now = clock_.elapsed();
    if (!errIsTerminal_ || now < 1000 || (now - lastProgress_ < 100 && done < total))
        return;
    lastProgress_ = now;
    progressShown_ = true;
    std::fputs(QStringLiteral("\r%1: %2/%3").arg(label).arg(done).arg(total).toUtf8().constData(),
               err_);
    std::fflush(err_);
}

void Console::EndProgress() {
    if (!progressShown_)
        return;
    std::fputs("\n", err_);
    progressShown_ = false;
}
