// Starts as the window's programs start (platform::UseLargePages), fills a
// block large enough that the allocator maps it by itself, and prints two
// lines: GLIBC_TUNABLES as this process sees it ("unset" when it is), and
// whether any of its mappings is marked for huge pages (1 or 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Platform.h"

int main(int, char** argv) {
    platform::UseLargePages(argv);
    const std::vector<char> block(std::size_t{16} << 20, 1);  // every page touched
    int marked = 0;
    if (std::FILE* maps = std::fopen("/proc/self/smaps", "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, maps) != nullptr) {
            if (std::strncmp(line, "VmFlags:", 8) == 0 && std::strstr(line, " hg") != nullptr) marked = 1;
        }
        std::fclose(maps);
    }
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("%s\n%d\n", tunables != nullptr ? tunables : "unset", marked);
    return block.back() == 1 ? 0 : 1;
}
