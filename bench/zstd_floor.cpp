// zstd_floor: the least work that converting a map can take, as the reference mapcomp is timed
// against. It is linked to the same static zstd as mapcomp.
//
//   zstd_floor compress <in> <out>     read the file, one ZSTD_compress at level 19 on the body,
//                                      write header + frame to a new file
//   zstd_floor decompress <in> <out>   read the file, one ZSTD_decompress into a buffer sized
//                                      from the header, write it to a new file
//   zstd_floor bounds <map>            print the peak-memory limits in bytes for converting it:
//                                      "compress <bytes>" for an uncompressed map (input + frame
//                                      bound + compression context + 8 MiB), "decompress <bytes>"
//                                      for a compressed one (input + output + 8 MiB)
//
// It checks nothing that mapcomp checks beyond what keeps it from misbehaving: it is only ever
// given maps that the corpus script made.

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_estimateCCtxSize_usingCParams
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "bench_io.h"

namespace {

using namespace bench;

constexpr std::size_t SLACK = std::size_t{8} << 20;

struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t, Free>;

struct Buffer {
    Block bytes;
    std::size_t size = 0;
};

Block allocate(std::size_t size) {
    return Block(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1))));
}

std::optional<Buffer> read_file(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open", name);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(HEADER_SIZE)) {
        fail("not a map:", name);
        (void)::close(fd);
        return std::nullopt;
    }
    Buffer buffer{allocate(static_cast<std::size_t>(status.st_size)),
                  static_cast<std::size_t>(status.st_size)};
    const bool read = buffer.bytes && read_exactly(fd, buffer.bytes.get(), buffer.size);
    if (::close(fd) != 0 || !read) {
        fail("cannot read", name);
        return std::nullopt;
    }
    return buffer;
}

bool compress(const char* in, const char* out) {
    std::optional<Buffer> input = read_file(in);
    if (!input) {
        return false;
    }
    const std::size_t n = input->size;
    const std::size_t bound = ZSTD_compressBound(n);
    Block output = allocate(bound);
    if (!output) {
        return fail("no memory for", in);
    }
    const std::uint8_t* src = input->bytes.get();
    const std::size_t frame = ZSTD_compress(output.get() + HEADER_SIZE, bound - HEADER_SIZE,
                                            src + HEADER_SIZE, n - HEADER_SIZE, LEVEL);
    if (ZSTD_isError(frame) != 0) {
        std::fprintf(stderr, "zstd_floor: %s: %s\n", in, ZSTD_getErrorName(frame));
        return false;
    }
    std::memcpy(output.get(), src, HEADER_SIZE);
    store_le32(output.get() + VERSION_OFFSET, load_le32(src + VERSION_OFFSET) | COMPRESSED_MARKER);
    store_le32(output.get() + SIZE_OFFSET, static_cast<std::uint32_t>(n));
    return write_file(out, output.get(), HEADER_SIZE + frame);
}

bool decompress(const char* in, const char* out) {
    std::optional<Buffer> input = read_file(in);
    if (!input) {
        return false;
    }
    const std::uint8_t* src = input->bytes.get();
    const std::size_t s = load_le32(src + SIZE_OFFSET);
    if (s <= HEADER_SIZE || s > 0x7FFFFFFF) {
        std::fprintf(stderr, "zstd_floor: %s: bad uncompressed size\n", in);
        return false;
    }
    Block output = allocate(s);
    if (!output) {
        return fail("no memory for", in);
    }
    const std::size_t produced = ZSTD_decompress(output.get() + HEADER_SIZE, s - HEADER_SIZE,
                                                 src + HEADER_SIZE, input->size - HEADER_SIZE);
    if (produced != s - HEADER_SIZE) {
        std::fprintf(stderr, "zstd_floor: %s does not decompress to its recorded size\n", in);
        return false;
    }
    std::memcpy(output.get(), src, HEADER_SIZE);
    store_le32(output.get() + VERSION_OFFSET, load_le32(src + VERSION_OFFSET) & ~COMPRESSED_MARKER);
    return write_file(out, output.get(), s);
}

// Peak-memory limits: what the two buffers hold at most, zstd's own working memory for that
// size, and 8 MiB for the program, its libraries and the allocator's slack.
bool print_bounds(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    std::uint8_t header[HEADER_SIZE];
    struct stat status {};
    const bool ok = fd >= 0 && ::fstat(fd, &status) == 0 &&
                    ::read(fd, header, HEADER_SIZE) == static_cast<ssize_t>(HEADER_SIZE);
    if (fd >= 0 && ::close(fd) != 0) {
        return fail("cannot close", name);
    }
    if (!ok) {
        return fail("cannot read the header of", name);
    }
    const auto n = static_cast<std::size_t>(status.st_size);
    if ((load_le32(header + VERSION_OFFSET) & COMPRESSED_MARKER) == COMPRESSED_MARKER) {
        std::printf("decompress %zu\n", n + load_le32(header + SIZE_OFFSET) + SLACK);
        return true;
    }
    const ZSTD_compressionParameters params = ZSTD_getCParams(LEVEL, n, 0);
    std::printf("compress %zu\n",
                n + ZSTD_compressBound(n) + ZSTD_estimateCCtxSize_usingCParams(params) + SLACK);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    bool ok = false;
    if (mode == "compress" && argc == 4) {
        ok = compress(argv[2], argv[3]);
    } else if (mode == "decompress" && argc == 4) {
        ok = decompress(argv[2], argv[3]);
    } else if (mode == "bounds" && argc == 3) {
        ok = print_bounds(argv[2]);
    } else {
        std::fprintf(stderr,
                     "usage: zstd_floor compress|decompress <in> <out>\n"
                     "       zstd_floor bounds <map>\n");
        return 2;
    }
    return ok ? 0 : 1;
}
