/*
 * Builds the error text for a catalogue over the size limit. The public constructor composes the
 * reason and delegates to the private one, which puts it both into the base error's text and into
 * reason_, so the two agree.
 */
#include "oversizeddownload.h"

#include <algorithm>
#include <array>

namespace {

const std::array<QString, 7> kUnits{
    QStringLiteral("Б"),   QStringLiteral("КиБ"), QStringLiteral("МиБ"), QStringLiteral("ГиБ"),
    QStringLiteral("ТиБ"), QStringLiteral("ПиБ"), QStringLiteral("ЭиБ")};

enum class Rounding { Down, Up };

// "1000 Б", "1,5 КиБ", "1 ГиБ": the largest unit that is not more than bytes, a tenth at most,
// written with a decimal comma and without a trailing ",0".
QString SizeText(std::uint64_t bytes, Rounding rounding) {
    std::size_t unit = 0;
    std::uint64_t scale = 1;
    // Dividing bytes rather than multiplying scale keeps the comparison from overflowing. For
    // 1536, 1 >= 1 moves to a scale of 1024, then 1 >= 1024 stops: whole is 1, rest 512, tenths 5,
    // giving "1,5 КиБ".
    while (unit + 1 < kUnits.size() && bytes / 1024 >= scale) {
        scale *= 1024;
        ++unit;
    }
    std::uint64_t whole = bytes / scale;
    const std::uint64_t rest = bytes % scale;
    // rest * 10 stays within 64 bits: rest is below 2^60.
    std::uint64_t tenths = rest * 10 / scale;
    // Any remainder lifts the tenths, and ten of them carry: 2047 bytes give 1 and 9 tenths with a
    // remainder, so "2 КиБ".
    if (rounding == Rounding::Up && rest * 10 % scale != 0 && ++tenths == 10) {
        tenths = 0;
        ++whole;
    }
    QString text = QString::number(whole);
    if (tenths != 0)
        text += QLatin1Char(',') + QString::number(tenths);
    return text + QLatin1Char(' ') + kUnits[unit];
}

QString ReasonFor(std::int64_t limit, std::int64_t announcedLength) {
    // A negative limit counts as 0; cast unsigned as it stands, it would become an enormous size.
    const QString bound =
        SizeText(static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0)), Rounding::Down);
    if (announcedLength < 0)
        return QStringLiteral("Каталог на сервере больше %1, такой каталог программа не загружает.")
            .arg(bound);
    return QStringLiteral("Каталог на сервере больше %1 (его размер %2), такой каталог программа "
                          "не загружает.")
        .arg(bound, SizeText(static_cast<std::uint64_t>(announcedLength), Rounding::Up));
}

} // namespace

OversizedDownload::OversizedDownload(const QString& failure, std::int64_t limit,
                                     std::int64_t announcedLength)
    : OversizedDownload(failure, ReasonFor(limit, announcedLength)) {}

OversizedDownload::OversizedDownload(const QString& failure, const QString& reason)
    : OperationError(failure + QLatin1Char('\n') + reason), reason_(reason) {}
