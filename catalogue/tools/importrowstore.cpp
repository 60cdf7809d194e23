/*
 * Packs import rows into large byte blocks and unpacks them again on each visit. A row is its
 * number, its tag count, then name, quantity and tags, each text being a length followed by its
 * UTF-16 units. Nothing marks where a row ends, so Add and Visit must agree on this order exactly.
 */
#include "importrowstore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kBlock = std::size_t{4} << 20;

void AppendNumber(std::string& out, std::uint64_t number) {
    // Seven bits a byte, the high bit set on all but the last: most numbers take a byte or two.
    while (number >= 0x80) {
        // The low bits go first: 300 becomes the bytes 0xAC 0x02.
        out.push_back(static_cast<char>((number & 0x7F) | 0x80));
        number >>= 7;
    }
    out.push_back(static_cast<char>(number));
}

std::uint64_t ReadNumber(const char*& at) {
    std::uint64_t number = 0;
    for (int shift = 0;; shift += 7) {
        // Read as unsigned, because a plain char may be negative and would spread its sign bit
        // over the number.
        const auto byte = static_cast<unsigned char>(*at++);
        number |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0)
            return number;
    }
}

void AppendText(std::string& out, const QString& text) {
    AppendNumber(out, static_cast<std::uint64_t>(text.size()));
    out.append(reinterpret_cast<const char*>(text.constData()),
               static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

QString ReadText(const char*& at) {
    const auto size = static_cast<qsizetype>(ReadNumber(at));
    QString text(size, Qt::Uninitialized);
    // Copied rather than viewed in place, since a text may start at an odd address.
    std::memcpy(text.data(), at, static_cast<std::size_t>(size) * sizeof(QChar));
    at += static_cast<std::size_t>(size) * sizeof(QChar);
    return text;
}

} // namespace

void ImportRowStore::Add(const ImportRow& row) {
    row_.clear();
    // Going through 32 bits keeps a negative row number to five bytes instead of ten; Visit casts
    // back the same way.
    AppendNumber(row_, static_cast<std::uint64_t>(static_cast<std::uint32_t>(row.row)));
    AppendNumber(row_, static_cast<std::uint64_t>(row.tags.size()));
    AppendText(row_, row.name);
    AppendText(row_, row.quantity);
    for (const QString& tag : row.tags)
        AppendText(row_, tag);
    // A row never spans two blocks: a block is filled up to its size, or holds one larger row.
    if (blocks_.empty() || blocks_.back().size() + row_.size() > blocks_.back().capacity()) {
        blocks_.emplace_back();
        // The reserved capacity is the limit Add tests against, so appending never reallocates a
        // block.
        blocks_.back().reserve(std::max(kBlock, row_.size()));
    }
    blocks_.back().append(row_);
    ++rows_;
}

void ImportRowStore::Visit(const std::function<void(ImportRow&)>& visit) const {
    for (const std::string& block : blocks_) {
        const char* at = block.data();
        const char* const end = at + block.size();
        while (at < end) {
            ImportRow row;
            row.row = static_cast<int>(static_cast<std::uint32_t>(ReadNumber(at)));
            const auto tags = static_cast<qsizetype>(ReadNumber(at));
            row.name = ReadText(at);
            row.quantity = ReadText(at);
            row.tags.reserve(tags);
            for (qsizetype t = 0; t < tags; ++t)
                row.tags.append(ReadText(at));
            // The row is a fresh copy, so visit may move its texts out; it must not call Add,
            // which can change blocks_ during the walk.
            visit(row);
        }
    }
}
