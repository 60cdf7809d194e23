#pragma once

#include "catalogueimport.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Rows kept for an import that reads them more than once from a source it cannot read again
// cheaply (a workbook's sheet): each row's texts back to back in large blocks, their lengths
// beside them, instead of a string object per text, so that a million rows take little more
// than their characters.
class ImportRowStore {
public:
    void Add(const ImportRow& row);
    std::size_t Size() const { return rows_; }
    // Gives each row kept, in the order added, made afresh for the visit.
    void Visit(const std::function<void(ImportRow&)>& visit) const;

private:
    std::vector<std::string> blocks_;
    std::size_t rows_ = 0;
    std::string row_;
};
