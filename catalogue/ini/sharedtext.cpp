#include "sharedtext.h"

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

struct SharedText::Held {
    QByteArray bytes;
    const char* mapped = nullptr;
    std::size_t mappedLength = 0;
    std::size_t size = 0;
    int slot = -1;
    int fd = -1; // the file mapped, kept open for copies of its spans

    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (mapped == nullptr)
            return;
        Unguard(slot);
        ::munmap(const_cast<char*>(mapped), mappedLength);
        if (fd >= 0)
            ::close(fd);
    }
};

SharedText::SharedText(QByteArray bytes) {
    auto held = std::make_shared<Held>();
    held->size = static_cast<std::size_t>(bytes.size());
    held->bytes = std::move(bytes);
    held_ = std::move(held);
}

SharedText::SharedText(std::shared_ptr<const Held> held) : held_(std::move(held)) {}

std::string_view SharedText::View() const {
    if (!held_)
        return {};
    if (held_->mapped != nullptr)
        return {held_->mapped, held_->size};
    return {held_->bytes.constData(), held_->size};
}

bool SharedText::Mapped() const {
    return held_ && held_->mapped != nullptr;
}

FileBackedBytes SharedText::Backing() const {
    return {View(), Mapped() ? held_->fd : -1};
}

// Maps the open regular file of the given size; nothing when it cannot be mapped and guarded.
struct SharedTextReading {
    static std::optional<SharedText> Map(int fd, std::size_t size) {
        if (size < SharedText::kSmallestMapped)
            return std::nullopt;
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
        auto held = std::make_shared<SharedText::Held>();
        held->mapped = static_cast<const char*>(mapped);
        held->mappedLength = length;
        held->size = size;
        held->slot = slot;
        held->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); // -1 only costs the copies in the system
        return SharedText(std::shared_ptr<const SharedText::Held>(std::move(held)));
    }
};

std::optional<SharedText> MapOpenFile(int fd, std::size_t size) {
    return SharedTextReading::Map(fd, size);
}
