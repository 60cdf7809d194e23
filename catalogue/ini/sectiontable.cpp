#include "sectiontable.h"

bool SectionTable::LearnStem(std::string_view folded) {
    size_t digits = folded.size();
    while (digits > 0 && IsDigit(folded[digits - 1]))
        --digits;
    // All its trailing digits, so that no name hashed before has this stem and a number: such a
    // name would have ended in a number itself, and taught the stem.
    const std::string_view stem = folded.substr(0, digits);
    if (!IniNumber::After(folded, stem))
        return false;
    stem_ = stem;
    hasStem_ = true;
    return true;
}

void SectionTable::GrowTo(std::uint32_t n) {
    // By half at least, so that numbers met one by one upwards do not regrow the array each time.
    const size_t size = numbered_.size();
    numbered_.Reserve(
        std::min<size_t>(bound_, std::max<size_t>({size_t{n} + 1, size + size / 2, 1024})));
    numbered_.resize(size_t{n} + 1);
}
