#include "transferbar.h"

#include <unistd.h>

#include <algorithm>

TransferBar::TransferBar(std::FILE* stream, const QString& label)
    : stream_(stream), label_(label), terminal_(::isatty(::fileno(stream)) == 1) {
    clock_.start();
}

TransferBar::~TransferBar() {
    if (shown_) {
        std::fputs("\n", stream_);
        std::fflush(stream_);
    }
}

void TransferBar::Update(std::int64_t sent, std::int64_t total) {
    const qint64 now = clock_.elapsed();
    if (!terminal_ || now < 1000 || (now - lastDrawn_ < 100 && sent < total))
        return;
    lastDrawn_ = now;
    shown_ = true;
    std::fputs(("\r" + TransferBarLine(label_, sent, total)).toUtf8().constData(), stream_);
    std::fflush(stream_);
}

QString TransferBarLine(const QString& label, std::int64_t sent, std::int64_t total, int width) {
    const std::int64_t done = std::clamp<std::int64_t>(sent, 0, std::max<std::int64_t>(total, 0));
    const std::int64_t marks = total > 0 ? done * width / total : 0;
    const std::int64_t percent = total > 0 ? done * 100 / total : 0;
    const auto kib = [](std::int64_t bytes) { return (bytes + 1023) / 1024; };
    return QStringLiteral("%1 [%2%3] %4 % %5/%6 КиБ")
        .arg(label)
        .arg(QString(static_cast<qsizetype>(marks), u'#'))
        .arg(QString(static_cast<qsizetype>(width - marks), u'-'))
        .arg(percent, 3)
        .arg(kib(done))
        .arg(kib(total));
}
