#pragma once

#include "inigrammar.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The lines of a Windows-1251 or UTF-8 text, as the line grammar cuts them, with the first "="
// of each: what splitting a large file asks of every one of its millions of lines. The text is
// looked at 64 bytes at a time, each block turned into masks of its line ends and its "=", so
// that a line costs a few steps whatever its length.
class LineScanner {
public:
    static constexpr std::size_t kNone = std::string_view::npos;

    struct Line {
        std::size_t start = 0;
        std::size_t end = 0;        // its text's end: its first CR or LF, or the text's end
        std::size_t equals = kNone; // its first "=", kNone when it has none
    };

    explicit LineScanner(std::string_view text) : text_(text) {
        if (!text_.empty())
            Load(0);
    }

    // The next line, false after the last. A text ending in a line end has no empty line after.
    bool Next(Line& line) {
        if (next_ >= text_.size())
            return false;
        line.start = next_;
        line.end = EndFrom(next_);
        line.equals = EqualsIn(line.start, line.end);
        next_ = IniGrammar::NextLine(text_, line.end);
        return true;
    }

private:
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kAhead = 2048; // bytes fetched ahead of the block loaded

    // The first line end at or after pos, or the text's end.
    std::size_t EndFrom(std::size_t pos) {
        for (;;) {
            if (pos >= text_.size())
                return text_.size();
            if (pos >= block_ + kBlock)
                Load(pos / kBlock * kBlock);
            if (const std::uint64_t ends = ends_ >> (pos - block_); ends != 0)
                return pos + static_cast<std::size_t>(std::countr_zero(ends));
            pos = block_ + kBlock;
        }
    }

    // The first "=" in [start, end), with end in the block loaded (or the text's end).
    std::size_t EqualsIn(std::size_t start, std::size_t end) const {
        if (start >= block_ && end - start < kBlock) {
            const std::uint64_t within = (std::uint64_t{1} << (end - start)) - 1;
            const std::uint64_t equals = (equals_ >> (start - block_)) & within;
            return equals != 0 ? start + static_cast<std::size_t>(std::countr_zero(equals)) : kNone;
        }
        // A line across blocks: looked at a byte at a time.
        for (std::size_t at = start; at < end; ++at)
            if (text_[at] == '=')
                return at;
        return kNone;
    }

    // The masks of the block at at (a multiple of kBlock); bytes past the text's end are
    // neither.
    void Load(std::size_t at) {
        block_ = at;
        const char* bytes = text_.data() + at;
        char padded[kBlock];
        if (text_.size() - at < kBlock) {
            std::memset(padded, 0, kBlock);
            std::memcpy(padded, bytes, text_.size() - at);
            bytes = padded;
        }
        ends_ = 0;
        equals_ = 0;
        // The text of a large file is read once, from memory no cache holds yet, and the
        // processor's own fetching ahead stops at every 4 KiB page: the bytes a few blocks on
        // are asked for now, so that they are there when their turn comes.
        if (text_.size() - at > kAhead)
            __builtin_prefetch(text_.data() + at + kAhead);
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i eq = _mm_set1_epi8('=');
        for (std::size_t part = 0; part < kBlock / 16; ++part) {
            const __m128i chunk =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + part * 16));
            const auto mask = [&](__m128i of) {
                return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(of))}
                       << (part * 16);
            };
            ends_ |= mask(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
            equals_ |= mask(_mm_cmpeq_epi8(chunk, eq));
        }
#else
        for (std::size_t i = 0; i < kBlock; ++i) {
            ends_ |= std::uint64_t{bytes[i] == '\n' || bytes[i] == '\r'} << i;
            equals_ |= std::uint64_t{bytes[i] == '='} << i;
        }
#endif
    }

    std::string_view text_;
    std::size_t next_ = 0;  // where the next line starts
    std::size_t block_ = 0; // the block loaded
    std::uint64_t ends_ = 0;
    std::uint64_t equals_ = 0;
};
