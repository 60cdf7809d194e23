#pragma once

#include "catalogueindex.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The tags of indexed items as VisitItemTags reads them through the store (the item's count
// read as ReadInteger reads it, then each tag key present below it, in order of position, the
// first of two keys of one name counting), found in one walk over the item's section instead
// of a look-up per key. One walker serves a whole listing, its buffers kept from item to item.
class IndexedItemTags {
public:
    explicit IndexedItemTags(const CatalogueIndex& index) : index_(index) {}

    // The item's tags as their values' bytes as the text holds them, not cut, in the index's
    // encoding (DecodeValue makes of each what a read gives); valid until the next call.
    const std::vector<std::string_view>& Of(const CatalogueIndex::Item& item);

private:
    const CatalogueIndex& index_;
    std::vector<std::pair<int, std::string_view>> keys_;
    std::vector<std::string_view> tags_;
    std::string folded_;
};
