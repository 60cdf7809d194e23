/*
 * Reads a catalogue of sections in brackets and "key=value" lines from bytes in memory, and lists
 * its items and tags. The constructor decodes the bytes into text_ once; each lookup then scans
 * that text from its start with ForEachLine, and nothing is cached. Names asked for pass through
 * QueryName, names in the file through Fold, so both meet in one folded form. Value and
 * NumberedKeys find the keys of a section, and the tag and item methods build on them: Listing and
 * ListingOfTag both end in Rows, which walks the numbered item sections and filters them by tag.
 */
#include "referencecatalogue.h"

#include <algorithm>
#include <cstdint>

namespace {

// Longest value handed out, in UTF-16 units; ReadString cuts its default to the same length.
constexpr qsizetype kValueLimit = 2047;
// The filter offers no more global tags than this, however far the counts and keys reach.
constexpr std::int64_t kMostTags = 65536;

// Windows-1251 bytes 0x80 to 0xBF in order (0x98, which the code page leaves undefined, stands
// for U+0098); 0xC0 to 0xFF are А to я.
const QString kUpperHalf = QStringLiteral("ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ"
                                          "ђ‘’“”•–—\u0098™љ›њќћџ"
                                          "\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї"
                                          "°±Ііґµ¶·ё№є»јЅѕї");

QChar FromByte(unsigned char byte) {
    if (byte < 0x80)
        return QChar(byte);
    // The 64 bytes from 0xC0 map to consecutive characters from А (U+0410): 0xE0 is 0x20 further,
    // U+0430, а.
    if (byte >= 0xC0)
        return QChar(char16_t(u'А' + (byte - 0xC0)));
    // The table starts at 0x80, so 0xA8 reads index 40, Ё, which lies outside the run from А to я.
    return kUpperHalf[byte - 0x80];
}

bool InCodePage(QChar c) {
    return c.unicode() < 0x80 || (c >= u'А' && c <= u'я') || kUpperHalf.contains(c);
}

QString DecodeUtf16(const QByteArray& bytes) {
    QString text;
    // Starts behind the two-byte mark and takes the low byte first: 0x10 0x04 gives U+0410. An odd
    // last byte is dropped.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

// Only these two are trimmed; a no-break space, for one, stays part of a name.
bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView Trimmed(QStringView text) {
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

// Calls each(line) for every line of the text, without its line end, until each says stop.
template <class Each> void ForEachLine(QStringView text, const Each& each) {
    // A last line without a line end is still passed on, while a text ending in a line end yields
    // no extra empty line.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        if (!each(text.sliced(start, end - start)))
            return;
        // "\r\n" is taken as one line end, and a lone "\r" or "\n" also ends a line.
        if (end < text.size() && text[end] == u'\r')
            ++end;
        if (end < text.size() && text[end] == u'\n')
            ++end;
        start = end;
    }
}

// "[ Item1 ] x" gives "Item1"; without a "]" the rest of the line is the name. "[]" is a header
// with an empty name, which differs from no header at all.
std::optional<QStringView> HeaderName(QStringView line) {
    const QStringView rest = Trimmed(line);
    if (rest.isEmpty() || rest.front() != u'[')
        return std::nullopt;
    const QStringView inside = rest.sliced(1);
    const qsizetype close = inside.indexOf(u']');
    return Trimmed(close < 0 ? inside : inside.first(close));
}

// Both are views into the line, so copy them before the text behind it goes.
struct KeyLine {
    QStringView name;
    QStringView value;
};

// Splits at the first "=": " a = b=c" gives the name "a" and the value " b=c", whose blanks are
// kept.
std::optional<KeyLine> KeyOf(QStringView line) {
    const qsizetype equals = line.indexOf(u'=');
    // The "=" is checked first: a line that has one is not blank, so front() has a character to
    // read.
    if (equals < 0 || Trimmed(line).front() == u';')
        return std::nullopt;
    return KeyLine{Trimmed(line.first(equals)), line.sliced(equals + 1)};
}

// N when text is N in decimal without leading zeros, within 0 to 2147483647.
std::optional<int> Decimal(QStringView text) {
    // At most ten digits keep n far below the 64-bit limit, so one range check after the loop is
    // enough. "0" passes, "007" does not.
    if (text.isEmpty() || text.size() > 10 || (text.front() == u'0' && text.size() > 1))
        return std::nullopt;
    std::int64_t n = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    if (n > 2147483647)
        return std::nullopt;
    return static_cast<int>(n);
}

// Reads the whole text or nothing: "12a", a prefix alone and an empty text give no number. A sign
// and a hexadecimal prefix exclude each other, so "-$10" is refused at the "$".
std::optional<int> ParseNumber(QStringView text) {
    text = Trimmed(text);
    int base = 10;
    bool negative = false;
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X')) {
        base = 16;
        text = text.sliced(1);
    } else if (text.startsWith(QStringLiteral("0x")) || text.startsWith(QStringLiteral("0X"))) {
        base = 16;
        text = text.sliced(2);
    } else if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Hexadecimal may fill all 32 bits; a negative decimal reaches one further than a positive
    // one, to -2147483648.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    std::uint64_t magnitude = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // 99 is above both bases, so a character that is no digit fails the same test as a letter
        // in a decimal number.
        int digit = 99;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit >= base)
            return std::nullopt;
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<unsigned>(digit);
        // Checked after each digit, so a long run of digits cannot overflow the 64 bits.
        if (magnitude > limit)
            return std::nullopt;
    }
    // Hexadecimal is taken as a bit pattern: "$FFFFFFFF" gives -1.
    if (base == 16)
        return static_cast<int>(static_cast<std::uint32_t>(magnitude));
    // Negated in 64 bits, because 2147483648 does not fit an int before the sign is applied.
    return static_cast<int>(negative ? -static_cast<std::int64_t>(magnitude)
                                     : static_cast<std::int64_t>(magnitude));
}

// Positions count from 0, so "tag0" is the first key.
QString Tag(int position) {
    return QStringLiteral("tag") + QString::number(position);
}

QString Item(int itemNo) {
    return QStringLiteral("item") + QString::number(itemNo);
}

} // namespace

ReferenceCatalogue::ReferenceCatalogue(const QByteArray& fileBytes) {
    // The mark 0xFF 0xFE alone decides the encoding; without it each byte becomes one character of
    // Windows-1251.
    utf16_ = fileBytes.startsWith("\xFF\xFE");
    if (utf16_) {
        text_ = DecodeUtf16(fileBytes);
        return;
    }
    for (const char byte : fileBytes)
        text_.append(FromByte(static_cast<unsigned char>(byte)));
}

// In a Windows-1251 file a character keeps its own form when the folded one is outside the code
// page: µ would fold to the Greek letter U+03BC, so it stays µ.
QString ReferenceCatalogue::Fold(QStringView name) const {
    if (utf16_)
        return name.toString().toCaseFolded();
    QString folded;
    folded.reserve(name.size());
    for (const QChar c : name) {
        const QChar lower = c.toCaseFolded();
        folded.append(InCodePage(lower) ? lower : c);
    }
    return folded;
}

// folded must come from QueryName or Fold; a name with capitals left in it would not match.
bool ReferenceCatalogue::Named(QStringView name, const QString& folded) const {
    // In a Windows-1251 file each character folds to one: names of other lengths differ.
    if (!utf16_ && name.size() != folded.size())
        return false;
    return Fold(name) == folded;
}

// A name asked for as the file can hold it: in a Windows-1251 file a character the code page
// lacks becomes "?" (one for a whole surrogate pair); a line break cannot stand in a name and
// counts as a blank; then blanks around it are dropped and case folded.
QString ReferenceCatalogue::QueryName(const QString& name) const {
    QString held;
    for (qsizetype i = 0; i < name.size(); ++i) {
        QChar c = name[i];
        // "\r\n" is skipped as a pair, so "a\r\nb" becomes "a b" with one blank.
        if (c == u'\r' && i + 1 < name.size() && name[i + 1] == u'\n')
            ++i;
        if (c == u'\r' || c == u'\n')
            c = u' ';
        if (!utf16_ && !InCodePage(c)) {
            if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
                ++i;
            c = u'?';
        }
        held.append(c);
    }
    // Trimmed only after the replacement, so that a line break at either end goes as well.
    return Fold(Trimmed(held));
}

// Gives nothing when the section or key is missing, but an empty string for "key=". Lines before
// the first header belong to no section and are passed over.
std::optional<QString> ReferenceCatalogue::Value(const QString& section, const QString& key) const {
    const QString wantedSection = QueryName(section);
    const QString wantedKey = QueryName(key);
    bool inSection = false;
    bool sectionSeen = false;
    std::optional<QString> found;
    ForEachLine(text_, [&](QStringView line) {
        if (const std::optional<QStringView> header = HeaderName(line)) {
            if (sectionSeen)
                return false; // only the first section of the name counts
            // Once the section is found both flags stay true, since the next header, whatever its
            // name, ends the scan.
            inSection = sectionSeen = Named(*header, wantedSection);
            return true;
        }
        if (!inSection)
            return true;
        // The first key of the name wins, as the scan stops at it.
        if (const std::optional<KeyLine> keyLine = KeyOf(line);
            keyLine && Named(keyLine->name, wantedKey)) {
            found = keyLine->value.first(std::min(keyLine->value.size(), kValueLimit)).toString();
            return false;
        }
        return true;
    });
    return found;
}

QString ReferenceCatalogue::ReadString(const QString& section, const QString& key,
                                       const QString& defaultValue) const {
    // The default stands in for a missing key only; a key with an empty value returns the empty
    // string.
    return Value(section, key).value_or(defaultValue.left(kValueLimit));
}

int ReferenceCatalogue::ReadInteger(const QString& section, const QString& key,
                                    int defaultValue) const {
    const std::optional<QString> value = Value(section, key);
    if (!value)
        return defaultValue;
    // A value that is no number counts like a missing key.
    return ParseNumber(*value).value_or(defaultValue);
}

bool ReferenceCatalogue::HasSection(const QString& section) const {
    const QString wanted = QueryName(section);
    bool found = false;
    ForEachLine(text_, [&](QStringView line) {
        const std::optional<QStringView> header = HeaderName(line);
        // Overwritten on each line; a match survives because it stops the scan.
        found = header && Named(*header, wanted);
        return !found;
    });
    return found;
}

// Names come in file order as written, trimmed but not folded, with repeated ones kept.
QStringList ReferenceCatalogue::SectionNames() const {
    QStringList names;
    ForEachLine(text_, [&](QStringView line) {
        if (const std::optional<QStringView> header = HeaderName(line))
            names.append(header->toString());
        return true;
    });
    return names;
}

QStringList ReferenceCatalogue::KeyNames() const {
    QStringList names;
    ForEachLine(text_, [&](QStringView line) {
        // Headers are tested first, as "[a]=b" also contains "=" and would pass for a key.
        if (HeaderName(line))
            return true;
        if (const std::optional<KeyLine> keyLine = KeyOf(line))
            names.append(keyLine->name.toString());
        return true;
    });
    return names;
}

// prefix must be in folded form. With "item", "[Item3]" gives 3, while "[item]" and "[item03]"
// give nothing; a number found here therefore leads back to its section through Item().
std::vector<int> ReferenceCatalogue::SectionNumbers(const QString& prefix) const {
    std::vector<int> numbers;
    ForEachLine(text_, [&](QStringView line) {
        if (const std::optional<QStringView> header = HeaderName(line)) {
            const QString folded = Fold(*header);
            if (folded.startsWith(prefix))
                if (const std::optional<int> n = Decimal(QStringView(folded).sliced(prefix.size())))
                    numbers.push_back(*n);
        }
        return true;
    });
    // unique drops only neighbours, so the numbers must be sorted first. Rows relies on the
    // ascending order for its listing.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// Follows Value's rules: the first section of the name only, and values cut at the same limit.
// prefix must be in folded form; the keys come back ascending by number.
std::vector<std::pair<int, QString>> ReferenceCatalogue::NumberedKeys(const QString& section,
                                                                      const QString& prefix) const {
    const QString wanted = QueryName(section);
    std::vector<std::pair<int, QString>> keys;
    bool inSection = false;
    bool sectionSeen = false;
    ForEachLine(text_, [&](QStringView line) {
        if (const std::optional<QStringView> header = HeaderName(line)) {
            if (sectionSeen)
                return false;
            inSection = sectionSeen = Named(*header, wanted);
            return true;
        }
        if (!inSection)
            return true;
        if (const std::optional<KeyLine> keyLine = KeyOf(line)) {
            const QString folded = Fold(keyLine->name);
            if (folded.startsWith(prefix))
                if (const std::optional<int> n = Decimal(QStringView(folded).sliced(prefix.size())))
                    keys.emplace_back(
                        *n, keyLine->value.first(std::min(keyLine->value.size(), kValueLimit))
                                .toString());
        }
        return true;
    });
    // The first key of a number counts.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The stable sort left equal numbers in file order and unique keeps the first of each run: of
    // "tag2=a" and "tag2=b", "a" stays, the one Value would find too.
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               keys.end());
    return keys;
}

int ReferenceCatalogue::TagCount() const {
    const std::vector<std::pair<int, QString>> present =
        NumberedKeys(QStringLiteral("tags"), QStringLiteral("tag"));
    // back() below needs at least one key.
    if (present.empty())
        return 0;
    // In 64 bits, because a key may carry the number 2147483647 and adding 1 would overflow an
    // int.
    const std::int64_t highest = std::int64_t{present.back().first} + 1;
    // The smaller of the stored count and the reach of the keys holds: with tagsqnt=5 and the keys
    // tag0 and tag2, highest is 3 and so is the result. A missing or negative tagsqnt gives 0.
    const std::int64_t stored = ReadInteger(QStringLiteral("global"), QStringLiteral("tagsqnt"), 0);
    return static_cast<int>(std::clamp<std::int64_t>(std::min(stored, highest), 0, kMostTags));
}

QStringList ReferenceCatalogue::TagEntries(int most) const {
    const std::vector<std::pair<int, QString>> present =
        NumberedKeys(QStringLiteral("tags"), QStringLiteral("tag"));
    const int count = std::min(TagCount(), most);
    // Entry 0 stands for all items and entry k + 1 for tag k, so numbers without a key keep the
    // filler. A count of 3 with tag0=A and tag2=B gives "Все", "A", "Ошибка", "B". most must not
    // be negative, as entry 0 is written in any case.
    QStringList entries(count + 1, QStringLiteral("Ошибка"));
    entries[0] = QStringLiteral("Все");
    for (const auto& [k, value] : present)
        if (k < count)
            entries[k + 1] = value;
    return entries;
}

ReferenceCatalogue::ItemTags ReferenceCatalogue::TagsOf(int itemNo) const {
    ItemTags tags;
    // Kept as stored, without a clamp, so it can exceed the keys present; Rows reads gaps from the
    // difference. With tagsqnt=3, tag0 and tag2, two are present and position 1 is a gap.
    tags.count = ReadInteger(Item(itemNo), QStringLiteral("tagsqnt"), 0);
    for (const auto& [j, value] : NumberedKeys(Item(itemNo), QStringLiteral("tag")))
        if (j < tags.count)
            tags.present.emplace_back(j, value);
    return tags;
}

// selectedEntry is an index into TagEntries: 0 or less lists everything, 3 filters by the value of
// tag2. If that key is missing, the default text itself becomes the tag looked for.
std::vector<ReferenceCatalogue::Row> ReferenceCatalogue::Listing(int selectedEntry) const {
    if (selectedEntry < 1)
        return Rows(std::nullopt);
    return Rows(
        ReadString(QStringLiteral("tags"), Tag(selectedEntry - 1), QStringLiteral("Заданный")));
}

// The tag is compared exactly, blanks and case included, unlike section and key names. An empty
// tag still filters.
std::vector<ReferenceCatalogue::Row> ReferenceCatalogue::ListingOfTag(const QString& tag) const {
    return Rows(tag);
}

std::vector<ReferenceCatalogue::Row>
ReferenceCatalogue::Rows(const std::optional<QString>& wanted) const {
    std::vector<Row> rows;
    // Without a readable qnt the count is 0 and the listing is empty, whatever sections exist.
    const int count = ReadInteger(QStringLiteral("global"), QStringLiteral("qnt"), 0);
    for (const int n : SectionNumbers(QStringLiteral("item"))) {
        // Item numbers start at 1, so "[item0]" is left out, as are sections above the count.
        if (n < 1 || n > count)
            continue;
        if (wanted) {
            const ItemTags tags = TagsOf(n);
            bool carried = std::any_of(tags.present.begin(), tags.present.end(),
                                       [&](const auto& tag) { return tag.second == *wanted; });
            // Positions below the count without a key all read as the item tag's default.
            if (static_cast<std::int64_t>(tags.present.size()) < tags.count &&
                *wanted == QStringLiteral("Полученный"))
                carried = true;
            if (!carried)
                continue;
        }
        const QString section = Item(n);
        // An item lacking one of these keys is still listed, with "0" in that place. The values
        // stay text as found in the file, and n goes along to lead back to the section.
        const QString missing = QStringLiteral("0");
        rows.push_back({ReadString(section, QStringLiteral("name"), missing),
                        ReadString(section, QStringLiteral("qnt"), missing),
                        ReadString(section, QStringLiteral("num"), missing), n});
    }
    return rows;
}
