// One pass over a file mapped into memory, finding every line end: the least any reading of
// the catalogue must do. window_outside.py times it beside the real windows on the same file.

#include <sys/mman.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    long lines = 0;
    if (size > 0) {
        void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            std::perror("mmap");
            return 2;
        }
        const char* at = static_cast<const char*>(mapped);
        const char* const end = at + size;
        while (const void* const found =
                   std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            ++lines;
            at = static_cast<const char*>(found) + 1;
        }
        munmap(mapped, size);
    }
    close(fd);
    std::printf("%ld\n", lines);
    return 0;
}
