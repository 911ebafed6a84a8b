// Preloaded into the program (LD_PRELOAD) to make its input fail midway:
// once READ_FAULT_AFTER bytes have been read with fread, the stream's file
// descriptor is swapped for a folder's, so that the stream's next read from
// the file fails with a real I/O error (EISDIR) and sets its error state.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    using Read = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fread"));
    static const char* const after = std::getenv("READ_FAULT_AFTER");
    static const unsigned long long limit = after != nullptr ? std::strtoull(after, nullptr, 10) : ~0ull;
    static unsigned long long delivered = 0;
    static bool broken = false;
    if (!broken && delivered >= limit) {
        broken = true;
        const int folder = open("/", O_RDONLY | O_DIRECTORY);
        dup2(folder, fileno(stream));
        close(folder);
    }
    const std::size_t got = real(buffer, size, count, stream);
    delivered += got * size;
    return got;
}
