#pragma once

#include <cstddef>

// Memory in whole pages of its own, straight from the system, for tables large enough that the
// heap would copy them when they grow.
namespace MemoryPages {

// A fresh, zeroed, writable block of bytes (a multiple of alignment, itself a multiple of the
// page size) at an address that is a multiple of alignment; nullptr when the system refuses.
void* MapAligned(std::size_t bytes, std::size_t alignment);

// Gives back bytes of pages from at (both whole pages).
void Unmap(void* at, std::size_t bytes);

// Moves the first bytes of the block at from to the block at to (from MapAligned, at least as
// large), its pages handed over rather than copied, and gives back from's pages; false, with
// nothing moved, when the system cannot.
bool Move(void* from, std::size_t bytes, void* to);

// Asks that the bytes at at be backed by huge pages where the system can: a hint only.
void AdviseHuge(void* at, std::size_t bytes);

} // namespace MemoryPages
