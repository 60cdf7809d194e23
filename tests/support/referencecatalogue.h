#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a catalogue file means, worked out the slow, literal way, for tests to hold the store,
// the listing and the keeper's tool against. Written from the rules of the file alone and
// sharing nothing with the code it checks: every value is found by reading the file's text
// again from its first line, with no cache and no index.
//
// The rules: a file that starts with FF FE is UTF-16LE behind that mark, every 16-bit unit read
// as it stands, as Windows reads it (an odd last byte is no character); any other file is
// Windows-1251. CR LF, LF
// and CR each end a line. A line whose first character after blanks (spaces and tabs) is "["
// is a section header naming what follows up to "]" or the line's end; any other line with a
// "=" that does not start with ";" after blanks is a key, named by the text before the first
// "=" and valued by all the text after it. Names drop the blanks around them and are compared
// with letter case folded (in a Windows-1251 file a character folds only to a character that
// file can hold); the first section of a name counts, and within it the first key of a name.
class ReferenceCatalogue {
public:
    explicit ReferenceCatalogue(const QByteArray& fileBytes);

    bool Utf16() const { return utf16_; }

    // The key's value, cut to 2047 UTF-16 units, or nothing when the section or key is absent.
    std::optional<QString> Value(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // The value as a whole number: blanks and tabs at both ends dropped, then decimal with one
    // optional sign within the signed 32-bit range, or hexadecimal after 0x, 0X, $, x or X
    // taken as a 32-bit pattern; defaultValue when absent or when anything else stands there.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    bool HasSection(const QString& section) const;

    // Every section and key name as it stands in the file, in line order, second copies
    // and keys before the first header included: names for tests to ask about.
    QStringList SectionNames() const;
    QStringList KeyNames() const;

    // The number of global tags the filter offers: global/tagsqnt, but no further than the
    // highest tag key present, and no more than 65536.
    int TagCount() const;
    // The tag filter's entries: "Все", then tags/tag0, tag1, ... up to TagCount ("Ошибка" for
    // one missing below it), or only the first `most` tags of them.
    QStringList TagEntries(int most = 2147483647) const;

    struct Row {
        QString name;
        QString quantity;
        QString number;
        int itemNo = 0;
        bool operator==(const Row&) const = default;
    };
    // The grid's rows for the filter's entry (-1 none selected, 0 "Все"): the item sections
    // present, item1 up to global/qnt, in number order; under a tag, those items of which
    // one tag below the item's tagsqnt equals the wanted tag (a missing wanted tag reads
    // "Заданный", a missing item tag "Полученный"). A row reads "0" for a missing key.
    std::vector<Row> Listing(int selectedEntry) const;
    // The rows of the items that carry this tag text, as Listing compares it.
    std::vector<Row> ListingOfTag(const QString& tag) const;

    // Item itemNo's tag count and the tags below it that stand in the file, by position.
    struct ItemTags {
        int count = 0;
        std::vector<std::pair<int, QString>> present;
        bool operator==(const ItemTags&) const = default;
    };
    ItemTags TagsOf(int itemNo) const;

private:
    std::vector<QStringView> Lines() const;
    // The numbers N, ascending and each once, of the names prefix+N (N in decimal without
    // leading zeros, 0 to 2147483647) among the headers, or among the keys of a section.
    // The listed rows: every item, or those carrying the wanted tag text.
    std::vector<Row> Rows(const std::optional<QString>& wanted) const;
    std::vector<int> SectionNumbers(const QString& prefix) const;
    // With the keys' values (the first key of each number), by number.
    std::vector<std::pair<int, QString>> NumberedKeys(const QString& section,
                                                      const QString& prefix) const;
    QString Fold(QStringView name) const;
    bool Named(QStringView name, const QString& folded) const;
    QString QueryName(const QString& name) const;

    QString text_;
    bool utf16_ = false;
};
