/*
 * Turns item and tag numbers into section and key names and back, and bounds what the stored
 * counts claim by what is present in the store. The counts come from a file and may be negative or
 * far too large, so the listing functions cut sorted lists of existing numbers at the count and do
 * not loop up to it. Those cuts are binary searches and need ascending input.
 */
#include "cataloguelayout.h"

#include <algorithm>
#include <cstdint>

namespace {

std::optional<int> NumberAfter(QStringView name, QStringView prefix) {
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QStringView digits = name.sliced(prefix.size());
    // Ten digits at most keep the sum below within 64 bits, so the range check after the loop sees
    // the true value: 2147483647 passes, 2147483648 does not. "0" is accepted, "01" is not.
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0'))
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > 2147483647)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

QString ItemSection(int itemNo) {
    return kItemPrefix + QString::number(itemNo);
}

QString TagKey(int position) {
    return kTagPrefix + QString::number(position);
}

std::optional<int> ItemNumberOf(QStringView foldedName) {
    const std::optional<int> number = NumberAfter(foldedName, kItemPrefix);
    if (number && *number >= 1)
        return number;
    return std::nullopt;
}

std::optional<int> TagPositionOf(QStringView foldedName) {
    return NumberAfter(foldedName, kTagPrefix);
}

int StoredItemCount(const IniStore& store) {
    return store.ReadInteger(kGlobal, kCount, 0);
}

std::vector<int> ListedItemNumbers(const IniStore& store) {
    const int count = StoredItemCount(store);
    std::vector<int> numbers = store.SectionNumbers(kItemPrefix);
    const auto first = std::lower_bound(numbers.begin(), numbers.end(), 1);
    // Searching from first keeps the range valid for a count of zero or less, which gives an empty
    // list. Sections 1, 2 and 5 with a count of 3 give 1 and 2.
    const auto last = std::upper_bound(first, numbers.end(), count);
    return {first, last};
}

int HighestItemSection(const IniStore& store) {
    return std::max(store.HighestSectionNumber(kItemPrefix), 0);
}

CountedPositions PositionsBelow(const std::vector<int>& keyPositions, int count) {
    CountedPositions positions;
    if (count <= 0)
        return positions;
    // A key equal to the count is left out. Keys 0, 2 and 5 with a count of 3 leave 0 and 2: two
    // keys for three positions, so missing is set.
    const auto end = std::lower_bound(keyPositions.begin(), keyPositions.end(), count);
    positions.present.assign(keyPositions.begin(), end);
    positions.missing = static_cast<std::int64_t>(positions.present.size()) < count;
    return positions;
}

CountedPositions ItemTagPositions(const IniStore& store, const QString& section) {
    const int count = store.ReadInteger(section, kTagCount, 0);
    if (count <= 0)
        return {};
    return PositionsBelow(store.KeyNumbers(section, kTagPrefix), count);
}

int TagEntryCount(const IniStore& store) {
    const int stored = store.ReadInteger(kGlobal, kTagCount, 0);
    if (stored <= 0)
        return 0;
    const std::vector<int> present = store.KeyNumbers(kTags, kTagPrefix);
    if (present.empty())
        return 0;
    // Widened before adding one, as the last key may be the largest int. A stored count of 10 with
    // tag3 as the highest key gives 4 entries, gaps included.
    const std::int64_t highest = std::int64_t{present.back()} + 1;
    return static_cast<int>(std::min<std::int64_t>({stored, highest, kMostTagEntries}));
}
