// One pass over a file mapped into memory, every byte read: the floor that the benchmarks of the
// real programs divide their times by. Prints the sum so that the pass cannot be left out.

#include <sys/mman.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mapped_pass FILE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    std::uint64_t sum = 0;
    if (size > 0) {
        void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            std::perror("mmap");
            return 2;
        }
        const auto* const bytes = static_cast<const unsigned char*>(mapped);
        for (std::size_t at = 0; at < size; ++at)
            sum += bytes[at];
        munmap(mapped, size);
    }
    close(fd);
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}
