#include "catalogueindex.h"
#include "cataloguelisting.h"
#include "growingarray.h"
#include "inistore.h"
#include "sharedtext.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void CutShortInPlace(const QString& path, off_t size) {
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
}

// A catalogue of count items named "предмет N", each with the tag "все", large enough to be
// mapped.
QByteArray LargeCatalogue(int count) {
    QByteArray bytes = "[global]\r\nqnt=" + QByteArray::number(count) +
                       "\r\ntagqnt=1\r\n[tags]\r\ntag0=\xE2\xF1\xE5\r\n";
    for (int i = 1; i <= count; ++i)
        bytes += "[item" + QByteArray::number(i) + "]\r\nname=\xEF\xF0\xE5\xE4\xEC\xE5\xF2 " +
                 QByteArray::number(i) + "\r\nqnt=" + QByteArray::number(i) +
                 "\r\nnum=" + QByteArray::number(i) + "\r\ntagqnt=1\r\ntag0=\xE2\xF1\xE5\r\n";
    return bytes;
}

class SharedTextTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");
};

TEST_F(SharedTextTest, SmallFilesAreReadAndLargeOnesMapped) {
    struct Case {
        qsizetype size;
        bool mapped;
    };
    const Case cases[] = {
        {0, false},
        {100, false},
        {SharedText::kSmallestMapped - 1, false},
        {SharedText::kSmallestMapped, true},
        {3 * SharedText::kSmallestMapped + 123, true},
    };
    for (const Case& each : cases) {
        QByteArray bytes(each.size, '\0');
        for (qsizetype i = 0; i < each.size; ++i)
            bytes[i] = static_cast<char>('a' + i % 23);
        WriteBytes(path, bytes);
        const SharedTextContent content = ReadSharedText(path);
        EXPECT_EQ(content.stamp.state, FileStamp::State::Present) << each.size;
        EXPECT_EQ(content.stamp.size, each.size);
        EXPECT_EQ(content.text.Mapped(), each.mapped) << each.size;
        EXPECT_TRUE(content.text.View() == std::string_view(bytes.constData(), bytes.size()))
            << each.size;
    }
    EXPECT_EQ(ReadSharedText(dir.filePath("none.ini")).stamp.state, FileStamp::State::Missing);
    EXPECT_EQ(ReadSharedText(dir.path()).stamp.state, FileStamp::State::Unreadable);
}

// A program that rewrites the file in place may cut it short while it is mapped: what lay past
// the new end then reads as zero bytes, and no read kills the program.
TEST_F(SharedTextTest, AMappedFileCutShortReadsZerosPastItsNewEnd) {
    const qsizetype size = 4 * SharedText::kSmallestMapped;
    WriteBytes(path, QByteArray(size, 'a'));
    const SharedText text = ReadSharedText(path).text;
    ASSERT_TRUE(text.Mapped());
    const qsizetype kept = 10'000;
    CutShortInPlace(path, kept);
    const std::string_view view = text.View();
    ASSERT_EQ(view.size(), static_cast<size_t>(size));
    EXPECT_EQ(std::count(view.begin(), view.end(), 'a'), kept);
    EXPECT_EQ(std::count(view.begin(), view.end(), '\0'), size - kept);
}

TEST_F(SharedTextTest, ACatalogueCutShortWhileListedIsReadAgain) {
    const QByteArray bytes = LargeCatalogue(5'000);
    ASSERT_GE(static_cast<size_t>(bytes.size()), SharedText::kSmallestMapped);
    WriteBytes(path, bytes);
    const IniStore store(path);
    const std::shared_ptr<const CatalogueIndex> held = CatalogueIndex::Of(store);
    ASSERT_EQ(held->ListedCount(), 5'000u);
    EXPECT_EQ(held->Value(held->ValueStart(held->Listed(4'999), CatalogueIndex::ItemKey::Name)),
              QStringLiteral("предмет 5000"));

    // The first three items stay whole; the rest of the file is gone.
    const qsizetype cut = bytes.indexOf("[item4]");
    CutShortInPlace(path, cut);
    // What the window still shows reads without harm: the text past the cut is zero bytes.
    const QString gone =
        held->Value(held->ValueStart(held->Listed(4'999), CatalogueIndex::ItemKey::Name));
    EXPECT_TRUE(std::all_of(gone.begin(), gone.end(), [](QChar c) { return c.isNull(); }));
    EXPECT_EQ(held->Value(held->ValueStart(held->Listed(0), CatalogueIndex::ItemKey::Name)),
              QStringLiteral("предмет 1"));

    const std::vector<ItemRow> rows = ListItems(store, 0);
    // The count still says 5000, but a number without its section is no item.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].name, QStringLiteral("предмет 3"));
}

// A save writes the new file from spans of the old one's mapped text, which the system copies
// from the old file, and from new bytes in memory: the file holds exactly those bytes in that
// order, whether the text was mapped or read, and also when the new file takes the old one's
// place.
TEST_F(SharedTextTest, AFileWrittenFromSpansOfAMappedTextHoldsExactlyThoseBytes) {
    const qsizetype size = 3 * SharedText::kSmallestMapped + 4'321;
    QByteArray old(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        old[i] = static_cast<char>('A' + i * 7 % 53);
    const QByteArray added = "[item9]\r\nname=\xED\xEE\xE2\xFB\xE9\r\n";
    struct Span {
        qsizetype from; // -1: the added bytes
        qsizetype length;
    };
    struct Case {
        const char* name;
        std::vector<Span> spans;
    };
    const Case cases[] = {
        {"the whole text", {{0, size}}},
        {"a change in the middle", {{0, 70'001}, {-1, 0}, {80'000, size - 80'000}}},
        {"spans out of order, across pages", {{size - 5'000, 5'000}, {4'095, 8'194}, {0, 1}}},
        {"nothing of the old text", {{-1, 0}}},
        {"an empty span between", {{0, 10}, {10, 0}, {-1, 0}, {size - 1, 1}}},
    };
    const QString source = dir.filePath("source.ini");
    for (const bool mapped : {true, false}) {
        for (const Case& each : cases) {
            WriteBytes(source, old);
            const SharedText text = mapped ? ReadSharedText(source).text : SharedText(old);
            ASSERT_EQ(text.Mapped(), mapped);
            std::vector<std::string_view> pieces;
            QByteArray expected;
            for (const Span& span : each.spans) {
                if (span.from < 0) {
                    pieces.emplace_back(added.constData(), added.size());
                    expected += added;
                } else {
                    pieces.push_back(text.View().substr(span.from, span.length));
                    expected += old.mid(span.from, span.length);
                }
            }
            for (const QString& target : {path, source}) {
                ASSERT_TRUE(ReplaceFile(target, pieces, {}, text.Backing())) << each.name;
                QFile written(target);
                ASSERT_TRUE(written.open(QIODevice::ReadOnly));
                EXPECT_TRUE(written.readAll() == expected) << each.name << " mapped " << mapped;
            }
        }
    }
}

} // namespace

// The index's tables grow from a few values in the heap to millions in pages of their own, and
// shrink back: every value stays where it was put through every move.
TEST(GrowingArrayTest, ValuesSurviveGrowingPastThePagedSizeAndFitting) {
    GrowingArray<std::uint32_t> values;
    const auto expectAll = [&](std::size_t count, const char* when) {
        ASSERT_EQ(values.size(), count) << when;
        for (std::size_t i = 0; i < count; ++i)
            if (values[i] != i * 7 + 1)
                FAIL() << when << ": value " << i << " is " << values[i];
    };
    for (std::uint32_t i = 0; i < 3'000'000; ++i)
        values.push_back(i * 7 + 1); // 12 MB: from the heap into pages, then moved by the system
    expectAll(3'000'000, "grown");
    values.Fit();
    EXPECT_EQ(values.capacity(), 3'000'000u);
    expectAll(3'000'000, "fitted");

    // Shrunk within its pages, then grown again past them: the pages beyond are given back,
    // and the ones kept move with their values.
    values.truncate(1'000'000);
    values.Fit();
    expectAll(1'000'000, "fitted to fewer pages");
    for (std::uint32_t i = 1'000'000; i < 3'000'000; ++i)
        values.push_back(i * 7 + 1);
    expectAll(3'000'000, "grown again");

    GrowingArray<std::uint32_t> copy = values;
    values.truncate(100); // 400 bytes: back into the heap when fitted
    values.Fit();
    expectAll(100, "cut short");
    EXPECT_EQ(copy.size(), 3'000'000u);
    EXPECT_EQ(copy[2'999'999], 2'999'999u * 7 + 1);

    values.resize(300'000); // the values added are zero
    EXPECT_EQ(values[99], 99u * 7 + 1);
    EXPECT_EQ(values[100], 0u);
    EXPECT_EQ(values[299'999], 0u);

    const GrowingArray<std::uint32_t> moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved[1'234'567], 1'234'567u * 7 + 1);
}

// A table filled along a text grows once to what the whole text will add at the rate seen, and
// keeps every value whether that guess is right, too small or too large.
TEST(GrowingArrayTest, ATableFilledAlongATextGrowsOnceToWhatTheRateForetells) {
    struct Case {
        const char* what;
        std::size_t count;       // values added, one every 8 bytes of the text
        std::size_t textBytes;   // the text's size as told
        std::size_t mostGrowths; // growths once past the first few thousand values
    };
    const Case cases[] = {
        {"the rate holds to the end", 2'500'000, 20'000'000, 1},
        {"the text is told twice its size", 2'500'000, 40'000'000, 1},
        {"the text is told half its size", 2'500'000, 10'000'000, 3},
        {"fewer values than the rate is judged from", 3'000, 24'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GrowingArray<std::uint32_t> values;
        std::size_t growths = 0;
        std::size_t capacity = 0;
        for (std::uint32_t i = 0; i < c.count; ++i) {
            values.PushAlong(i * 7 + 1, std::size_t{i} * 8, c.textBytes);
            if (values.capacity() != capacity && i >= 5'000)
                ++growths;
            capacity = values.capacity();
        }
        EXPECT_LE(growths, c.mostGrowths);
        values.Fit();
        ASSERT_EQ(values.size(), c.count);
        EXPECT_EQ(values.capacity(), c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            if (values[i] != i * 7 + 1)
                FAIL() << "value " << i << " is " << values[i];
    }

    // Dense where it starts, a text of 4 GiB foretells a billion values: no more than 64 MiB is
    // asked for at once.
    GrowingArray<std::uint32_t> dense;
    for (std::uint32_t i = 0; i < 5'000; ++i)
        dense.PushAlong(i, i, std::size_t{4} << 30);
    EXPECT_LE(dense.capacity() * sizeof(std::uint32_t), std::size_t{64} << 20);
    EXPECT_EQ(dense[4'999], 4'999u);
}
