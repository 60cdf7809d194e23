#include "mappedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace {

// The mapped ranges a fault may be forgiven in. A fixed table, so that the signal handler reads
// it without taking a lock or allocating; a file is read instead when every entry is taken.
struct GuardedRange {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
};
std::array<GuardedRange, 64> guarded;
std::mutex guardedChanges;
struct sigaction previousAction {};

std::uintptr_t PageSize() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// A read past the end of a mapped file that another program cut short: the rest of the range
// becomes zero pages and the read goes on. Any other bus error is left to whoever handled it
// before.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0) {
        for (const GuardedRange& range : guarded) {
            const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
            const std::uintptr_t end = range.end.load(std::memory_order_acquire);
            if (begin == 0 || at < begin || at >= end)
                continue;
            const std::uintptr_t page = at & ~(PageSize() - 1);
            if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
                return;
        }
    }
    ::sigaction(SIGBUS, &previousAction, nullptr);
    if (info->si_code <= 0) {
        ::raise(signal); // sent by a program, not a fault: delivered again as before
    } else if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction != nullptr)
            previousAction.sa_sigaction(signal, info, context);
    }
    // A fault returns to the access, which faults again under the handler restored.
}

bool InstallGuard() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previousAction) == 0;
    }();
    return installed;
}

int Guard(std::uintptr_t begin, std::uintptr_t end) {
    if (!InstallGuard())
        return -1;
    const std::lock_guard lock(guardedChanges);
    for (std::size_t i = 0; i < guarded.size(); ++i) {
        if (guarded[i].begin.load(std::memory_order_relaxed) != 0)
            continue;
        guarded[i].end.store(end, std::memory_order_release);
        guarded[i].begin.store(begin, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void Unguard(int slot) {
    const std::lock_guard lock(guardedChanges);
    guarded[static_cast<std::size_t>(slot)].begin.store(0, std::memory_order_release);
    guarded[static_cast<std::size_t>(slot)].end.store(0, std::memory_order_release);
}

} // namespace

std::optional<MappedFile> MappedFile::Map(const FileHandle& file, std::size_t size) {
    if (!file.Valid() || size == 0)
        return std::nullopt;
    const int fd = static_cast<int>(file.Native());
    const std::size_t length = (size + PageSize() - 1) & ~(PageSize() - 1);
    void* const mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const int slot = Guard(begin, begin + length);
    if (slot < 0) {
        ::munmap(mapped, length);
        return std::nullopt;
    }
    MappedFile result;
    result.begin_ = static_cast<const char*>(mapped);
    result.length_ = length;
    result.size_ = size;
    result.slot_ = slot;
    result.file_ = FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); // none costs only the copies
    return result;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : begin_(std::exchange(other.begin_, nullptr)), length_(std::exchange(other.length_, 0)),
      size_(std::exchange(other.size_, 0)), slot_(std::exchange(other.slot_, -1)),
      file_(std::move(other.file_)) {}

MappedFile::~MappedFile() {
    if (begin_ == nullptr)
        return;
    Unguard(slot_);
    ::munmap(const_cast<char*>(begin_), length_);
}
