/*
 * Turns byte counts into a text bar and draws it through the progress line, building the text only
 * when it is due.
 */
#include "transferbar.h"

#include <algorithm>

TransferBar::TransferBar(std::FILE* stream, const QString& label) : label_(label), line_(stream) {}

void TransferBar::Update(std::int64_t sent, std::int64_t total) {
    const bool finished = sent >= total;
    if (line_.Due(finished))
        line_.Draw(TransferBarLine(label_, sent, total), finished);
}

QString TransferBarLine(const QString& label, std::int64_t sent, std::int64_t total, int width) {
    // Held between 0 and total, so the bar never outgrows its width. For 122880 of 272384 bytes
    // and width 30 this gives 13 marks, 45 % and 120/266; a total of 0 gives an empty bar.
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
