// Starts as the programs start (platform::TuneAllocator, with large pages),
// fills a block large enough that the allocator maps it by itself, and prints
// three lines: GLIBC_TUNABLES as this process sees it ("unset" when it is),
// whether the allocator's per-thread cache keeps a hundred freed blocks of a
// size ("large") or sends them on to the heap's free lists ("default"),
// whether any of its mappings is marked for huge pages (1 or 0), and the
// name the system gives the process (/proc/self/comm).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Platform.h"

int main(int, char** argv) {
    platform::TuneAllocator(argv, true);
    const std::vector<char> block(std::size_t{16} << 20, 1);  // every page touched
    int marked = 0;
    if (std::FILE* maps = std::fopen("/proc/self/smaps", "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, maps) != nullptr) {
            if (std::strncmp(line, "VmFlags:", 8) == 0 && std::strstr(line, " hg") != nullptr) marked = 1;
        }
        std::fclose(maps);
    }
    // Small freed blocks the thread's cache does not keep go to the fast bins.
    std::vector<void*> small(100);
    for (void*& p : small) {
        p = std::malloc(48);
        static_cast<volatile char*>(p)[0] = 1;
    }
    for (void* p : small) std::free(p);
    const bool large = mallinfo2().fsmblks == 0;
    char name[64] = {};
    if (std::FILE* comm = std::fopen("/proc/self/comm", "r")) {
        if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = 0;
        std::fclose(comm);
    }
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("%s\n%s\n%d\n%s", tunables != nullptr ? tunables : "unset", large ? "large" : "default", marked, name);
    return block.back() == 1 ? 0 : 1;
}
