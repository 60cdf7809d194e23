/*
 * Collects an item's tags in one pass over its section body, then sorts and cuts them by the
 * item's count. The views returned point into the index's text, while the vector holding them is a
 * member that the next call refills.
 */
#include "indexeditemtags.h"

#include "cataloguelayout.h"
#include "ininumber.h"
#include "namefolding.h"

#include <algorithm>
#include <optional>

const std::vector<std::string_view>& IndexedItemTags::Of(const CatalogueIndex::Item& item) {
    const std::string_view body = index_.SectionBody(item);
    const HeldEncoding encoding = index_.Encoding();
    std::optional<std::string_view> count;
    keys_.clear();
    tags_.clear();
    for (std::size_t pos = 0; pos < body.size();) {
        const std::size_t end = IniGrammar::LineEnd(body, pos);
        const std::string_view line = body.substr(pos, end - pos);
        pos = IniGrammar::NextLine(body, end);
        std::string_view name;
        const std::size_t equals = IniGrammar::KeyEquals(line, &name);
        if (equals == std::string_view::npos)
            continue;
        folded_.clear();
        NameFolding::AppendFolded(name, encoding, folded_);
        const std::string_view value = line.substr(equals + 1);
        if (folded_ == HeldName::kTagCount) {
            // The first count key decides even when its value is no number; the item then has no
            // tags.
            if (!count)
                count = value;
        } else if (const std::optional<int> k = IniNumber::After(folded_, HeldName::kTagPrefix)) {
            // Kept whatever its position, since the count may stand below the tags and is known
            // only after the walk.
            keys_.emplace_back(*k, value);
        }
    }
    const int below = count ? IniNumber::Read(*count).value_or(0) : 0;
    if (below <= 0)
        return tags_;
    // Stable, so that of two keys of one position the first in the section stays first; the
    // keys of an item the programs wrote are in order already.
    constexpr auto kPosition = &std::pair<int, std::string_view>::first;
    if (!std::ranges::is_sorted(keys_, {}, kPosition))
        std::ranges::stable_sort(keys_, {}, kPosition);
    // With a count of 3 and keys at 0, 2, 2 and 5, this returns the value at 0 and the first at 2;
    // gaps are passed over.
    for (std::size_t i = 0; i < keys_.size() && keys_[i].first < below; ++i)
        if (i == 0 || keys_[i].first != keys_[i - 1].first)
            tags_.push_back(keys_[i].second);
    return tags_;
}
