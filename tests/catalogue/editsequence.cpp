/*
 * Builds a starting catalogue and makes repeatable edits to it. Mix scrambles seed and step into
 * one number, and the new item's text, its tags or the item to delete are drawn from that number
 * and the stored count.
 */
#include "editsequence.h"

#include "ansicodec.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"

#include <QStringList>

namespace {

const QStringList kTagWords = {QStringLiteral("оружие"), QStringLiteral("броня"),
                               QStringLiteral("редкое"), QStringLiteral("квестовое"),
                               QStringLiteral("зелье")};

// Unsigned arithmetic wraps by definition, so the same seed and step give the same number in
// another process.
std::uint32_t Mix(std::uint32_t seed, int step) {
    std::uint32_t x = seed ^ (static_cast<std::uint32_t>(step) * 0x9E3779B9u);
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// Both picks may coincide: x = 8 gives words 3 and 1, x = 0 gives word 0 twice.
QString TagLine(std::uint32_t x) {
    return JoinTagLine({kTagWords[x % kTagWords.size()], kTagWords[(x / 7) % kTagWords.size()]});
}

} // namespace

QByteArray CatalogueText(int items) {
    QString text = QStringLiteral("[global]\r\nqnt=%1\r\ntagsqnt=%2\r\n[tags]\r\n")
                       .arg(items)
                       .arg(kTagWords.size());
    for (qsizetype k = 0; k < kTagWords.size(); ++k)
        text += QStringLiteral("tag%1=%2\r\n").arg(k).arg(kTagWords[k]);
    for (int n = 1; n <= items; ++n) {
        const QStringList tags = SplitTagLine(TagLine(Mix(0, n)));
        text += QStringLiteral("[item%1]\r\nnum=%1\r\nname=Предмет %1\r\nqnt=%2\r\ntagsqnt=2\r\n"
                               "tag0=%3\r\ntag1=%4\r\n")
                    .arg(n)
                    .arg(n % 50)
                    .arg(tags[0], tags[1]);
    }
    return ToAnsi(text);
}

void MakeEdit(IniStore& store, std::uint32_t seed, int step) {
    const std::uint32_t x = Mix(seed, step);
    const int count = StoredItemCount(store);
    if (step % 2 == 0) {
        SaveNewItem(store, QStringLiteral("Новый предмет %1").arg(x), QString::number(x % 100),
                    TagLine(x));
    } else {
        // Needs count above 0, which the add of the preceding even step ensures. With x = 12 and
        // count = 5 item 3 is deleted.
        const int itemNo = 1 + static_cast<int>(x % static_cast<std::uint32_t>(count));
        DeleteItem(store, itemNo, store.SectionDigest(ItemSection(itemNo)));
    }
}
