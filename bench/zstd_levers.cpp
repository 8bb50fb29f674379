// zstd_levers: the floor's conversion (bench/zstd_floor.cpp) with one memory lever at a time
// switched on, so each can be timed against the floor on its own. Same zstd call, same level:
// the written file must be byte-identical to the floor's, and bench/levers.sh checks that.
//
//   zstd_levers compress <in> <out> [workspace-huge] [input-huge]
//       workspace-huge  zstd's own working memory (the level-19 match tables, about 80 MiB
//                       read at random) comes from 2 MiB-aligned memory advised for
//                       transparent huge pages, through ZSTD_createCCtx_advanced
//       input-huge      the map is read into memory advised for huge pages
//   zstd_levers decompress <in> <out> [input-map | input-populate] [output-huge]
//                                     [output-populate] [output-stream]
//       input-map       the compressed map is mapped from the page cache instead of copied
//       input-populate  the map is read into a huge-page-advised buffer faulted in whole first
//       output-huge     the restored map's buffer is advised for huge pages
//       output-populate that buffer is faulted in whole, writable, before zstd fills it
//       output-stream   no buffer for the whole restored map: zstd fills 1 MiB at a time, and
//                       each is written out before the next, as zstd -d does
//
// Like the floor it checks only what keeps it from misbehaving on the corpus script's maps.

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createCCtx_advanced, ZSTD_customMem
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "bench_io.h"

namespace {

using namespace bench;

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

struct Options {
    bool workspace_huge = false;
    bool input_huge = false;
    bool input_map = false;
    bool input_populate = false;
    bool output_huge = false;
    bool output_populate = false;
    bool output_stream = false;
};

// An anonymous mapping whose start is 2 MiB-aligned, so that advice for huge pages covers all of
// it rather than the aligned middle of a malloc block. Never freed: the process ends right after.
std::uint8_t* map_block(std::size_t size, bool huge, bool populate) {
    const std::size_t length = (std::max<std::size_t>(size, 1) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* raw = ::mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(raw);
    auto* block = reinterpret_cast<std::uint8_t*>((first + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    if (huge) {
        (void)::madvise(block, length, MADV_HUGEPAGE);
    }
#if defined(MADV_POPULATE_WRITE)
    if (populate) {
        (void)::madvise(block, length, MADV_POPULATE_WRITE);
    }
#else
    (void)populate;
#endif
    return block;
}

// zstd's allocator: its large workspace from map_block, everything small from malloc.
struct Mapping {
    void* block;
};
std::vector<Mapping> g_mappings;

void* workspace_alloc(void*, std::size_t size) {
    if (size < HUGE_PAGE) {
        return std::malloc(size);
    }
    void* block = map_block(size, true, false);
    if (block != nullptr) {
        g_mappings.push_back({block});
    }
    return block;
}

void workspace_free(void*, void* address) {
    for (const Mapping& m : g_mappings) {
        if (m.block == address) {
            return;  // left mapped until exit, like map_block's other blocks
        }
    }
    std::free(address);
}

struct Input {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};

bool read_input(const char* name, const Options& options, Input& input) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(HEADER_SIZE)) {
        return fail("cannot open", name);
    }
    input.size = static_cast<std::size_t>(status.st_size);
    if (options.input_map) {
        void* mapped = ::mmap(nullptr, input.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        (void)::close(fd);
        if (mapped == MAP_FAILED) {
            return fail("cannot map", name);
        }
        input.bytes = static_cast<const std::uint8_t*>(mapped);
        return true;
    }
    std::uint8_t* block = options.input_huge || options.input_populate
                              ? map_block(input.size, true, options.input_populate)
                              : static_cast<std::uint8_t*>(std::malloc(input.size));
    if (block == nullptr || !read_exactly(fd, block, input.size) || ::close(fd) != 0) {
        return fail("cannot read", name);
    }
    input.bytes = block;
    return true;
}

bool compress(const char* in, const char* out, const Options& options) {
    Input input;
    if (!read_input(in, options, input)) {
        return false;
    }
    const std::size_t n = input.size;
    const std::size_t bound = ZSTD_compressBound(n);
    auto* output = static_cast<std::uint8_t*>(std::malloc(bound));
    if (output == nullptr) {
        return fail("no memory for", in);
    }
    const std::uint8_t* src = input.bytes;
    std::size_t frame = 0;
    if (options.workspace_huge) {
        // Same level through a context of our own: ZSTD_compress does exactly this with a
        // context on its stack and the default allocator, so the frame is the same.
        ZSTD_CCtx* cctx =
            ZSTD_createCCtx_advanced(ZSTD_customMem{workspace_alloc, workspace_free, nullptr});
        if (cctx == nullptr) {
            return fail("no memory for", in);
        }
        frame = ZSTD_compressCCtx(cctx, output + HEADER_SIZE, bound - HEADER_SIZE,
                                  src + HEADER_SIZE, n - HEADER_SIZE, LEVEL);
        ZSTD_freeCCtx(cctx);
    } else {
        frame = ZSTD_compress(output + HEADER_SIZE, bound - HEADER_SIZE, src + HEADER_SIZE,
                              n - HEADER_SIZE, LEVEL);
    }
    if (ZSTD_isError(frame) != 0) {
        std::fprintf(stderr, "zstd_levers: %s: %s\n", in, ZSTD_getErrorName(frame));
        return false;
    }
    std::memcpy(output, src, HEADER_SIZE);
    store_le32(output + VERSION_OFFSET, load_le32(src + VERSION_OFFSET) | COMPRESSED_MARKER);
    store_le32(output + SIZE_OFFSET, static_cast<std::uint32_t>(n));
    return write_file(out, output, HEADER_SIZE + frame);
}

// Writes each slice as soon as zstd has made it; the total must come out at the recorded size,
// as with the one-call decompression.
bool decompress_streaming(const char* in, const char* out, const Input& input, std::size_t s) {
    constexpr std::size_t SLICE = std::size_t{1} << 20;
    std::uint8_t header[HEADER_SIZE];
    std::memcpy(header, input.bytes, HEADER_SIZE);
    store_le32(header + VERSION_OFFSET, load_le32(header + VERSION_OFFSET) & ~COMPRESSED_MARKER);
    std::vector<std::uint8_t> slice(SLICE);
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (dctx == nullptr || fd < 0 || !write_all(fd, header, HEADER_SIZE)) {
        return fail("cannot create", out);
    }
    ZSTD_inBuffer source{input.bytes + HEADER_SIZE, input.size - HEADER_SIZE, 0};
    std::size_t produced = 0;
    std::size_t last = 0;
    while (source.pos < source.size) {
        ZSTD_outBuffer target{slice.data(), slice.size(), 0};
        last = ZSTD_decompressStream(dctx, &target, &source);
        if (ZSTD_isError(last) != 0 || produced + target.pos > s - HEADER_SIZE) {
            break;
        }
        produced += target.pos;
        if (!write_all(fd, slice.data(), target.pos)) {
            return fail("cannot write", out);
        }
        if (target.pos == 0 && last != 0) {
            break;  // no progress: the input ends inside a frame
        }
    }
    ZSTD_freeDCtx(dctx);
    if (::close(fd) != 0) {
        return fail("cannot write", out);
    }
    if (last != 0 || produced != s - HEADER_SIZE || source.pos != source.size) {
        std::fprintf(stderr, "zstd_levers: %s does not decompress to its recorded size\n", in);
        return false;
    }
    return true;
}

bool decompress(const char* in, const char* out, const Options& options) {
    Input input;
    if (!read_input(in, options, input)) {
        return false;
    }
    const std::uint8_t* src = input.bytes;
    const std::size_t s = load_le32(src + SIZE_OFFSET);
    if (s <= HEADER_SIZE || s > 0x7FFFFFFF) {
        std::fprintf(stderr, "zstd_levers: %s: bad uncompressed size\n", in);
        return false;
    }
    if (options.output_stream) {
        return decompress_streaming(in, out, input, s);
    }
    std::uint8_t* output = options.output_huge || options.output_populate
                               ? map_block(s, options.output_huge, options.output_populate)
                               : static_cast<std::uint8_t*>(std::malloc(s));
    if (output == nullptr) {
        return fail("no memory for", in);
    }
    const std::size_t produced = ZSTD_decompress(output + HEADER_SIZE, s - HEADER_SIZE,
                                                 src + HEADER_SIZE, input.size - HEADER_SIZE);
    if (produced != s - HEADER_SIZE) {
        std::fprintf(stderr, "zstd_levers: %s does not decompress to its recorded size\n", in);
        return false;
    }
    std::memcpy(output, src, HEADER_SIZE);
    store_le32(output + VERSION_OFFSET, load_le32(src + VERSION_OFFSET) & ~COMPRESSED_MARKER);
    return write_file(out, output, s);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    Options options;
    bool known = argc >= 4 && (mode == "compress" || mode == "decompress");
    for (int i = 4; known && i < argc; ++i) {
        const std::string_view lever = argv[i];
        if (lever == "workspace-huge") {
            options.workspace_huge = true;
        } else if (lever == "input-huge") {
            options.input_huge = true;
        } else if (lever == "input-map") {
            options.input_map = true;
        } else if (lever == "input-populate") {
            options.input_populate = true;
        } else if (lever == "output-huge") {
            options.output_huge = true;
        } else if (lever == "output-populate") {
            options.output_populate = true;
        } else if (lever == "output-stream") {
            options.output_stream = true;
        } else {
            known = false;
        }
    }
    if (!known) {
        std::fprintf(
            stderr,
            "usage: zstd_levers compress <in> <out> [workspace-huge] [input-huge]\n"
            "       zstd_levers decompress <in> <out> [input-map | input-populate] [output-huge]\n"
            "                                         [output-populate] [output-stream]\n");
        return 2;
    }
    const bool ok = mode == "compress" ? compress(argv[2], argv[3], options)
                                       : decompress(argv[2], argv[3], options);
    return ok ? 0 : 1;
}
