// folder_converter: converts every .map file of a folder in place, several at a time.
//
//   folder_converter compress|decompress <folder> [threads]
//
// Each map is one mapcomp_convert_file call, with every safety of the command line (a temporary
// file and a rename, the frame read back, nothing half-written). A worker thread takes the next
// map from a shared index; the lines come back through the callback and are printed whole, so
// two threads never mix theirs. Ctrl+C is left to its default: an interrupted conversion leaves
// at most a .mapcomp-XXXXXX file beside its map (see doc/LIBRARY.md).

#include <mapcomp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex print_lock;

void print_line(void*, int is_error, const char* text) {
    const std::lock_guard<std::mutex> lock(print_lock);
    std::fputs(text, is_error != 0 ? stderr : stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 ||
        (std::strcmp(argv[1], "compress") != 0 && std::strcmp(argv[1], "decompress") != 0)) {
        std::fprintf(stderr, "usage: folder_converter compress|decompress <folder> [threads]\n");
        return 2;
    }
    const mapcomp_operation operation =
        std::strcmp(argv[1], "compress") == 0 ? MAPCOMP_COMPRESS : MAPCOMP_DECOMPRESS;
    std::vector<std::string> maps;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
        if (entry.is_regular_file() && entry.path().extension() == ".map") {
            maps.push_back(entry.path().u8string());  // the library takes UTF-8 names everywhere
        }
    }
    const unsigned threads = argc == 4 ? static_cast<unsigned>(std::stoul(argv[3]))
                                       : std::max(1u, std::thread::hardware_concurrency());

    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            const mapcomp_callbacks callbacks{nullptr, nullptr, nullptr, print_line};
            for (std::size_t i = next++; i < maps.size(); i = next++) {
                if (mapcomp_convert_file(operation, maps[i].c_str(), nullptr, &callbacks) !=
                    MAPCOMP_OK) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& worker : pool) {
        worker.join();
    }
    std::printf("%zu maps, %d not converted\n", maps.size(), failed.load());
    return failed == 0 ? 0 : 1;
}
