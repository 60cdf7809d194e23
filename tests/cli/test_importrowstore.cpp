#include "importrowstore.h"

#include <gtest/gtest.h>

namespace {

bool SameRow(const ImportRow& a, const ImportRow& b) {
    return a.row == b.row && a.name == b.name && a.quantity == b.quantity && a.tags == b.tags;
}

} // namespace

// Rows come back exactly as they were added, in their order, every time they are read.
TEST(ImportRowStore, GivesBackEveryRowAsAdded) {
    const std::vector<ImportRow> rows = {
        {2, "Меч", "1", {"оружие", "сталь"}},
        {3, "", "", {}},
        {5, "Щит, большой", "007", {"", " броня "}},
        // A surrogate without its partner and a NUL stay as they were.
        {6, QString(QChar(0xD800)) + QChar(u'\0') + "x", "много", {QString(QChar(0xDC00))}},
        // Larger than a block: it takes one of its own.
        {7, QString(3 << 20, u'я'), "1", {QString(70000, u't'), "после"}},
        {1048576, "последняя", "2147483647", {"a", "b", "c"}},
    };
    ImportRowStore store;
    for (const ImportRow& row : rows)
        store.Add(row);
    EXPECT_EQ(store.Size(), rows.size());
    for (int reading = 0; reading < 2; ++reading) {
        std::size_t given = 0;
        store.Visit([&](ImportRow& row) {
            ASSERT_LT(given, rows.size());
            EXPECT_TRUE(SameRow(row, rows[given])) << "row " << given << ", reading " << reading;
            ++given;
        });
        EXPECT_EQ(given, rows.size());
    }
}

TEST(ImportRowStore, ManyRowsFillManyBlocksInOrder) {
    ImportRowStore store;
    constexpr int kRows = 200000;
    for (int r = 0; r < kRows; ++r)
        store.Add({r + 2,
                   QStringLiteral("Предмет %1").arg(r),
                   QString::number(r % 50),
                   {QStringLiteral("тег %1").arg(r % 7)}});
    int expected = 0;
    store.Visit([&](ImportRow& row) {
        EXPECT_EQ(row.row, expected + 2);
        EXPECT_EQ(row.name, QStringLiteral("Предмет %1").arg(expected));
        EXPECT_EQ(row.tags, QStringList{QStringLiteral("тег %1").arg(expected % 7)});
        ++expected;
    });
    EXPECT_EQ(expected, kRows);
}
