/*
 * Compares two ways of reading item tags from the same catalogue: IndexedItemTags, which walks the
 * sections a CatalogueIndex lists, and ReferenceCatalogue, which works from the raw bytes. A
 * helper puts each case's lines into a catalogue of two items, writes it to disk for the store and
 * the index, and hands the same bytes to the reference. The cases state no expected tags, so the
 * reference decides what is right.
 */
#include "indexeditemtags.h"

#include "catalogueindex.h"
#include "inistore.h"
#include "referencecatalogue.h"
#include "storedtext.h"
#include "textencoding.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QString itemLines; // item1's section after its header
};

// Each item section is read by the walker and by the reference reader, which reads it the slow
// way; the walker's tags must be the reference's, in order, as a read gives them.
void ExpectTagsAsTheReferenceReads(const Case& c, bool utf16) {
    // qnt=2 lists both sections. The second has one tag whatever the case puts into the first,
    // which shows that the walker stops at a section's end and can be asked for the next item.
    const QString text = QStringLiteral("[global]\nqnt=2\n[item1]\n") + c.itemLines +
                         QStringLiteral("\n[item2]\ntagsqnt=1\ntag0=после\n");
    const QByteArray bytes = utf16 ? StoredUtf16(text) : StoredAnsi(text);
    QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    const IniStore store(path);
    const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store);
    // The walker is built from *index, so a null pointer must end the test here.
    ASSERT_TRUE(index);
    const ReferenceCatalogue reference(bytes);
    IndexedItemTags walker(*index);
    ASSERT_EQ(index->ListedCount(), 2u) << c.name;
    for (std::uint32_t position = 0; position < index->ListedCount(); ++position) {
        const CatalogueIndex::Item& item = index->Listed(position);
        QStringList walked;
        // The walker gives tags as stored bytes; they become comparable text only when decoded
        // with the index's own encoding.
        for (const std::string_view tag : walker.Of(item))
            walked.append(DecodeValue(tag, index->Encoding()));
        QStringList expected;
        const ReferenceCatalogue::ItemTags tags = reference.TagsOf(item.itemNo);
        // The keys present are looked at only under a count above zero, so a section with tag0 but
        // tagsqnt=-1 expects no tags.
        if (tags.count > 0)
            for (const auto& [k, value] : tags.present)
                expected.append(value);
        EXPECT_EQ(walked, expected)
            << c.name << (utf16 ? " (UTF-16LE)" : "") << ", item" << item.itemNo;
    }
}

} // namespace

TEST(IndexedItemTags, GivesTheTagsAReadThroughTheStoreGives) {
    // The count bounds the key numbers and is not the number of tags given: tagsqnt=4 with just
    // tag0 and tag3 gives two tags, а and г.
    const Case cases[] = {
        {"tags in order", "name=Меч\ntagsqnt=3\ntag0=оружие\ntag1=сталь\ntag2=острое"},
        {"keys out of order are given by position", "tag2=в\ntag0=а\ntagsqnt=3\ntag1=б"},
        {"keys at or beyond the count are not given", "tagsqnt=2\ntag0=а\ntag1=б\ntag2=в\ntag7=г"},
        {"a gap below the count is skipped", "tagsqnt=4\ntag0=а\ntag3=г"},
        {"the first of two keys of one position counts", "tagsqnt=1\ntag0=первый\ntag0=второй"},
        {"names in any case and with blanks around them", "TAGSQNT = 2\n Tag0 =а\nTAG1\t=б"},
        {"the first count counts", "tagsqnt=1\ntag0=а\ntag1=б\ntagsqnt=2"},
        {"a count in hexadecimal", "tagsqnt=0x2\ntag0=а\ntag1=б\ntag2=в"},
        {"a count that is no number gives none", "tagsqnt=два\ntag0=а"},
        {"a negative count gives none", "tagsqnt=-1\ntag0=а"},
        {"no count gives none", "tag0=а\ntag1=б"},
        {"a leading zero is no tag key", "tagsqnt=2\ntag01=ноль\ntag1=б"},
        {"values keep their blanks, quotes and equals signs",
         "tagsqnt=3\ntag0= а \ntag1=\"б\"\ntag2=в=г"},
        {"an empty value is an empty tag", "tagsqnt=2\ntag0=\ntag1=б"},
        {"comments and lines without = are no keys", "tagsqnt=2\n;tag0=нет\ntag0\ntag1=б"},
        {"a value longer than a read gives is cut as a read cuts it",
         QStringLiteral("tagsqnt=1\ntag0=") + QString(3000, u'д')},
    };
    for (const Case& c : cases) {
        ExpectTagsAsTheReferenceReads(c, false);
        ExpectTagsAsTheReferenceReads(c, true);
    }
}
