/*
 * Rewrites the bytes in place in one pass, the write position never ahead of the read one, then
 * cuts the tail.
 */
#include "inigrammar.h"

namespace IniGrammar {

void BreaksToBlanks(std::string& bytes, std::size_t from) {
    std::size_t out = from;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        bytes[out++] = bytes[i] == '\r' || bytes[i] == '\n' ? ' ' : bytes[i];
    }
    bytes.resize(out);
}

} // namespace IniGrammar
