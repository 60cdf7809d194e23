/*
 * Wraps mmap, munmap, mremap and madvise for blocks of whole pages.
 */
#include "memorypages.h"

#include <sys/mman.h>

#include <cstdint>

namespace MemoryPages {

void* MapAligned(std::size_t bytes, std::size_t alignment) {
    // Maps alignment bytes too many, then trims both ends. For 0x200000 bytes aligned to 0x200000
    // and mapped at 0x300000, the block starts at 0x400000, and 0x100000 bytes are given back on
    // either side.
    void* const mapped = ::mmap(nullptr, bytes + alignment, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (at + alignment - 1) & ~(alignment - 1);
    if (aligned > at)
        ::munmap(mapped, aligned - at);
    if (const std::uintptr_t end = at + bytes + alignment; end > aligned + bytes)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    return reinterpret_cast<void*>(aligned);
}

void Unmap(void* at, std::size_t bytes) {
    ::munmap(at, bytes);
}

bool Move(void* from, std::size_t bytes, void* to) {
    // MREMAP_FIXED drops whatever was mapped at to, so the block there must hold nothing still
    // needed.
    return ::mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
}

void AdviseHuge(void* at, std::size_t bytes) {
    ::madvise(at, bytes, MADV_HUGEPAGE);
}

} // namespace MemoryPages
