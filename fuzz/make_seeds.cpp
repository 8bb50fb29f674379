// Writes the fuzzers' seed corpora: valid maps of both layouts, uncompressed and compressed by the
// tool's own conversion, and zstd's golden frames wrapped as compressed maps.
//
//   fuzz_make_seeds <corpus-dir> [<zstd-golden-dir>]
//
// makes <corpus-dir>/fuzz_header, fuzz_convert and fuzz_decompress. A missing golden directory
// only skips the seeds made from it.

#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/convert.h"
#include "core/map_check.h"
#include "fuzz_limits.h"
#include "header/byte_order.h"
#include "header/cache_header.h"
#include "header/version.h"

namespace {

using namespace mapcomp;
using mapcomp::fuzz::CONVERT_MAX_INPUT;
using mapcomp::fuzz::DECOMPRESS_MAX_INPUT;
using mapcomp::fuzz::DECOMPRESS_PREFIX_SIZE;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Where the seeds go, and whether the run has failed. A seed that can't be made or written clears
// ok and nothing sets it again, so main can let the rest of the corpus be written and still exit
// with 1.
struct Corpus {
    fs::path header;
    fs::path convert;
    fs::path decompress;
    bool ok = true;
};

void write_file(Corpus& corpus, const fs::path& path, const Bytes& bytes) {
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, and a failure there sets the stream's fail state.
    // Testing before the close would miss a disk that fills up on the last write.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        corpus.ok = false;
    }
}

// Reads raw bytes, whitespace included. A file that won't open gives an empty vector and no error,
// so a caller can't tell it from an empty file.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SeedHeader {
    std::string_view name;
    HeaderLayout layout;
    std::uint32_t version;
    bool untidy;  // junk outside the carried fields, an unterminated text, the Lua marker
};

Bytes uncompressed_map(const SeedHeader& shape, const Bytes& body) {
    Bytes map(HEADER_SIZE + body.size());
    std::uint8_t* h = map.data();
    // The recorded size counts the header too: a one-byte body gives 2049, stored as 01 08 00 00.
    const auto size = static_cast<std::uint32_t>(map.size());
    if (shape.layout == HeaderLayout::demo) {
        store_le32(h + demo_field::demo_head_magic.offset, DEMO_HEAD_MAGIC);
        store_le32(h + demo_field::demo_foot_magic.offset, DEMO_FOOT_MAGIC);
        store_le32(h + demo_field::cache_version.offset, shape.version);
        store_le32(h + demo_field::uncompressed_size.offset, size);
        std::memcpy(h + demo_field::text_20.offset, "demo", 4);
    } else {
        store_le32(h + standard_field::head_magic.offset, HEAD_MAGIC);
        store_le32(h + standard_field::foot_magic.offset, FOOT_MAGIC);
        store_le32(h + standard_field::cache_version.offset, shape.version);
        store_le32(h + standard_field::uncompressed_size.offset, size);
        std::memcpy(h + standard_field::text_20.offset, "levels/a10", 10);
    }
    // The offsets are the standard layout's, whatever the shape. In a standard header they give
    // stray bytes, a text of 32 characters with no NUL and a set marker. In a demo header they
    // fall in no field, so all three are stray bytes that header_from_demo doesn't copy.
    if (shape.untidy) {
        for (std::size_t i = 0x100; i < 0x180; ++i) {
            h[i] = static_cast<std::uint8_t>(i);
        }
        std::memset(h + standard_field::text_40.offset, 'x', TEXT_SIZE);
        store_le32(h + standard_field::lua_script_marker.offset, 1);
    }
    std::copy(body.begin(), body.end(), map.begin() + static_cast<std::ptrdiff_t>(HEADER_SIZE));
    return map;
}

// The map as the tool compresses it; empty when the tool refuses.
Bytes compressed_by_the_tool(const Bytes& map) {
    const Expected<MapJob, Refusal> job = check_map(Operation::compress, map);
    if (!job) {
        return {};
    }
    const Expected<ConvertedMap, Refusal> converted = convert_map(*job);
    if (!converted) {
        return {};
    }
    return Bytes(converted->image->data(), converted->image->data() + converted->image->size());
}

// fuzz_decompress's input: selector byte, recorded size, body.
Bytes decompress_input(std::uint8_t selector, std::uint32_t recorded, const std::uint8_t* body,
                       std::size_t body_size) {
    Bytes input(DECOMPRESS_PREFIX_SIZE + body_size);
    input[0] = selector;
    store_le32(input.data() + 1, recorded);
    std::copy(body, body + body_size,
              input.begin() + static_cast<std::ptrdiff_t>(DECOMPRESS_PREFIX_SIZE));
    return input;
}

std::vector<std::pair<std::string, Bytes>> built_in_bodies() {
    Bytes tiles;
    for (int i = 0; tiles.size() < 6000; ++i) {
        const std::string line = "tile " + std::to_string(i) + ": grass water stone tree\n";
        tiles.insert(tiles.end(), line.begin(), line.end());
    }
    Bytes noise(700);
    // The arithmetic wraps modulo 2^32 and the start is fixed, so the noise is the same on every
    // machine. The first step gives state 3554416254 and the byte 220, taken from bits 16 to 23.
    std::uint32_t state = 12345;
    for (std::uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    // The parentheses in Bytes(1500, 0) make 1500 zeros, while the braces in Bytes{42} make one
    // byte of value 42; Bytes(42) would be 42 zeros.
    return {{"tiles", tiles}, {"zeros", Bytes(1500, 0)}, {"noise", noise}, {"one", Bytes{42}}};
}

// Seeds larger than a fuzzer takes would only be cut short by it, so they are left out.
void write_if_fits(Corpus& corpus, const fs::path& path, const Bytes& bytes, std::size_t limit) {
    if (bytes.size() <= limit) {
        write_file(corpus, path, bytes);
    }
}

// Makes up to five seeds from one map: its header and the whole of it, the same two after
// compression, and the compressed body alone. The uncompressed pair is written before compression
// is tried, so it stays in the corpus even when the tool refuses, which counts as a failure of the
// run.
void add_map_seeds(Corpus& corpus, const std::string& name, const SeedHeader& shape,
                   const Bytes& body) {
    const Bytes map = uncompressed_map(shape, body);
    const std::string base = std::string(shape.name) + "-" + name;
    write_file(corpus, corpus.header / base, Bytes(map.begin(), map.begin() + HEADER_SIZE));
    write_if_fits(corpus, corpus.convert / base, map, CONVERT_MAX_INPUT);
    const Bytes compressed = compressed_by_the_tool(map);
    if (compressed.empty()) {
        std::fprintf(stderr, "the tool would not compress the seed %s\n", base.c_str());
        corpus.ok = false;
        return;
    }
    const std::string packed = base + ".compressed";
    write_file(corpus, corpus.header / packed,
               Bytes(compressed.begin(), compressed.begin() + HEADER_SIZE));
    write_if_fits(corpus, corpus.convert / packed, compressed, CONVERT_MAX_INPUT);
    // The selector tells demo bodies (1) from standard ones (0). The recorded size passed below is
    // the uncompressed map's, the same number its header holds, not the compressed length.
    const std::uint8_t selector = shape.layout == HeaderLayout::demo ? 1 : 0;
    write_if_fits(
        corpus, corpus.decompress / packed,
        decompress_input(selector, static_cast<std::uint32_t>(map.size()),
                         compressed.data() + HEADER_SIZE, compressed.size() - HEADER_SIZE),
        DECOMPRESS_MAX_INPUT);
}

// A golden frame as a compressed map's body, recording what it decodes to when the frame says.
void add_frame_seeds(Corpus& corpus, const std::string& name, const Bytes& frame) {
    // A frame that doesn't state its size, or whose header can't be read, gives one of two special
    // values at the top of the 64-bit range, so they have to be sorted out before any sum is made.
    const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
    // Those values and sizes over 4 MiB fall back to 65536, which also keeps the sum below within
    // 32 bits. A frame that states 1000 is recorded as 3048, one that states nothing as 67584.
    const bool known = content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR &&
                       content <= (4u << 20);
    const auto recorded = static_cast<std::uint32_t>(HEADER_SIZE + (known ? content : 65536));
    Bytes map(HEADER_SIZE);
    store_le32(map.data() + standard_field::head_magic.offset, HEAD_MAGIC);
    store_le32(map.data() + standard_field::foot_magic.offset, FOOT_MAGIC);
    // 609 is 0x261, so the field becomes 0x861A0261: is_compressed finds the whole marker set, and
    // classify_version masks it off and still sees 609.
    store_le32(map.data() + standard_field::cache_version.offset, mark_compressed(609));
    store_le32(map.data() + standard_field::uncompressed_size.offset, recorded);
    map.insert(map.end(), frame.begin(), frame.end());
    write_if_fits(corpus, corpus.convert / ("golden-" + name), map, CONVERT_MAX_INPUT);
    write_if_fits(corpus, corpus.decompress / ("golden-" + name),
                  decompress_input(2, recorded, frame.data(), frame.size()), DECOMPRESS_MAX_INPUT);
}

// Frames with a 1 KiB window over bodies of tens of KiB and more: the decoder restores them through
// two small halves that take turns, with matches reaching across them.
void add_small_window_seeds(Corpus& corpus) {
    Bytes tiles;
    // The number comes back after 97 lines, which take 2027 bytes, about twice the window. A
    // line's exact twin is therefore out of the encoder's reach, while its near copies just before
    // it are not.
    for (int i = 0; tiles.size() < 48 * 1024; ++i) {
        const std::string line = "tile " + std::to_string(i % 97) + ": grass water\n";
        tiles.insert(tiles.end(), line.begin(), line.end());
    }
    const std::pair<std::string, Bytes> bodies[] = {{"tiles", tiles}, {"zeros", Bytes(1 << 20, 0)}};
    for (const auto& [name, body] : bodies) {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        Bytes frame(ZSTD_compressBound(body.size()));
        // The && keeps a null context away from the parameter call. If either step fails, size
        // becomes the largest size_t, which ZSTD_isError counts as an error, so the one test below
        // covers a missing context, a refused parameter and a failed compression.
        const bool set = context != nullptr &&
                         ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 10)) == 0;
        const std::size_t size =
            set ? ZSTD_compress2(context, frame.data(), frame.size(), body.data(), body.size())
                : static_cast<std::size_t>(-1);
        ZSTD_freeCCtx(context);
        if (ZSTD_isError(size) != 0) {
            std::fprintf(stderr, "cannot make the small-window seed %s\n", name.c_str());
            corpus.ok = false;
            continue;
        }
        // Only the first size bytes of frame hold compressed data, as the buffer was made for the
        // worst case. The recorded size is the header plus the uncompressed body: 2048 + 1048576 =
        // 1050624 for the zeros.
        write_if_fits(corpus, corpus.decompress / ("small-window-" + name),
                      decompress_input(0, static_cast<std::uint32_t>(HEADER_SIZE + body.size()),
                                       frame.data(), size),
                      DECOMPRESS_MAX_INPUT);
    }
}

void add_golden_seeds(Corpus& corpus, const fs::path& golden) {
    std::error_code error;
    if (golden.empty() || !fs::is_directory(golden, error)) {
        std::printf("zstd golden frames not found at %s: seeds from them skipped\n",
                    golden.c_str());
        return;
    }
    const SeedHeader shape{"golden-input", HeaderLayout::standard, 7, false};
    // Each input cut to fit the compressing fuzzer, and again to fit the decoding one.
    const std::size_t cuts[] = {CONVERT_MAX_INPUT - HEADER_SIZE,
                                DECOMPRESS_MAX_INPUT - DECOMPRESS_PREFIX_SIZE - 1024};
    for (const auto& entry : fs::directory_iterator(golden / "golden-compression", error)) {
        const Bytes whole = read_file(entry.path());
        // The second cut leaves room for a frame up to 1024 bytes longer than its body. The body's
        // length is part of the seed's name, which keeps the two cuts apart; a file shorter than
        // both gives the same name and bytes twice, and the second write just repeats the first.
        for (std::size_t cut : cuts) {
            const Bytes body(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(whole.size(), cut)));
            add_map_seeds(corpus,
                          entry.path().filename().string() + "-" + std::to_string(body.size()),
                          shape, body);
        }
    }
    for (std::string_view dir : {"golden-decompression", "golden-decompression-errors"}) {
        for (const auto& entry : fs::directory_iterator(golden / dir, error)) {
            add_frame_seeds(corpus, entry.path().filename().string(), read_file(entry.path()));
        }
    }
    if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", golden.c_str(), error.message().c_str());
        corpus.ok = false;
    }
}

}  // namespace

// Each target's largest input, for the fuzzer's -max_len; the limits live in fuzz_limits.h only.
void print_max_lengths() {
    std::printf("fuzz_header %zu\nfuzz_convert %zu\nfuzz_decompress %zu\nfuzz_library %zu\n",
                HEADER_SIZE, CONVERT_MAX_INPUT, DECOMPRESS_MAX_INPUT, CONVERT_MAX_INPUT);
}

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--max-lengths") {
        print_max_lengths();
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <corpus-dir> [<zstd-golden-dir>] | --max-lengths\n",
                     argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    Corpus corpus{root / "fuzz_header", root / "fuzz_convert", root / "fuzz_decompress"};
    // Opening an ofstream doesn't create directories, so these must exist before the first seed is
    // written. One that is already there is no error. A failure here ends the run at once, unlike
    // a failed seed.
    for (const fs::path& dir : {corpus.header, corpus.convert, corpus.decompress}) {
        std::error_code error;
        fs::create_directories(dir, error);
        if (error) {
            std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), error.message().c_str());
            return 1;
        }
    }
    // The order matters, because headers[1] is used again below. The partial marker makes the
    // field 0x80000261: only one marker bit is set, so is_compressed says no, while VERSION_MASK
    // clears that bit and the version is still 609.
    const SeedHeader headers[] = {
        {"standard-7", HeaderLayout::standard, 7, false},
        {"standard-609", HeaderLayout::standard, 609, false},
        {"standard-609-partial-marker", HeaderLayout::standard, 609 | 0x80000000u, false},
        {"standard-7-untidy", HeaderLayout::standard, 7, true},
        {"demo-6", HeaderLayout::demo, 6, false},
        {"demo-6-untidy", HeaderLayout::demo, 6, true},
    };
    for (const SeedHeader& shape : headers) {
        for (const auto& [name, body] : built_in_bodies()) {
            add_map_seeds(corpus, name, shape, body);
        }
    }
    // A header with no body: the one map compression refuses for its size.
    const Bytes header_only = uncompressed_map(headers[1], {});
    // Written directly, because add_map_seeds would take the refusal for a failure and clear
    // corpus.ok.
    write_file(corpus, corpus.convert / "standard-609-header-only", header_only);
    add_small_window_seeds(corpus);
    add_golden_seeds(corpus, argc == 3 ? fs::path(argv[2]) : fs::path());
    std::printf("seed corpora written to %s\n", root.c_str());
    return corpus.ok ? 0 : 1;
}
