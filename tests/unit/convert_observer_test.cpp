// The conversion as a front end watching it sees it: compression frames that are exactly the
// one-shot level-19 frames, decompression verdicts and bytes that are exactly the one-shot
// decoder's whether the output is built whole or handed out in stretches, and sound progress.

#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/convert.h"
#include "header/version.h"
#include "header_builder.h"
#include "zstd_frame_builder.h"

namespace mapcomp {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Fixed-seed data of three kinds: noise, text-like words, and binary-like records.
std::uint32_t next(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Noise with no short period: bytes misplaced by any distance a decoder works in (a block, a
// stretch, a window) come out different.
Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 4) {
        const auto word = static_cast<std::uint32_t>(engine());
        for (std::size_t j = 0; j < 4 && i + j < size; ++j) {
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    return bytes;
}

Bytes text_like(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"map ",   "cache ", "the ",  "level ", "texture ",
                                        "door\n", "of ",    "wall ", "light ", "sector "};
    Bytes bytes;
    while (bytes.size() < size) {
        const char* word = words[next(seed) % 10];
        bytes.insert(bytes.end(), word, word + std::char_traits<char>::length(word));
    }
    bytes.resize(size);
    return bytes;
}

Bytes binary_like(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 16) {
        const std::uint32_t value = next(seed) % 4096;
        for (std::size_t j = 0; j < 16 && i + j < size; ++j) {
            // 16-byte records: an index, a small value, zero padding.
            const std::uint32_t field = j < 4 ? static_cast<std::uint32_t>(i / 16) : value;
            bytes[i + j] =
                j < 8 ? static_cast<std::uint8_t>(field >> (8 * (j % 4))) : std::uint8_t{0};
        }
    }
    return bytes;
}

Bytes map_of(const HeaderBytes& header, const Bytes& body) {
    Bytes map(HEADER_SIZE + body.size());
    std::copy(header.begin(), header.end(), map.begin());
    std::copy(body.begin(), body.end(), map.begin() + HEADER_SIZE);
    return map;
}

Bytes uncompressed_map(const Bytes& body) {
    return map_of(testing::standard_bytes(609), body);
}

Bytes compressed_map(const Bytes& frames, std::size_t body_size) {
    HeaderBytes header = testing::standard_bytes(mark_compressed(609));
    testing::put32(header, 0x008, static_cast<std::uint32_t>(HEADER_SIZE + body_size));
    return map_of(header, frames);
}

Bytes plain_frame(const Bytes& body, int level) {
    Bytes frame(ZSTD_compressBound(body.size()));
    const std::size_t size =
        ZSTD_compress(frame.data(), frame.size(), body.data(), body.size(), level);
    EXPECT_EQ(ZSTD_isError(size), 0u) << ZSTD_getErrorName(size);
    frame.resize(ZSTD_isError(size) != 0 ? 0 : size);
    return frame;
}

// How a test takes the restored output: built whole, or in stretches copied as each is given,
// or in stretches read only when the next one comes, as a writer on another thread would; or
// copied as given, with the body read in pieces as the command line reads it from its file.
enum class Output { whole, stretches, stretches_read_late, stretches_from_pieces };

// A body read in pieces: what was asked of it, and a read that fails when told to.
struct PieceReader {
    std::span<const std::uint8_t> body;
    std::size_t reads = 0;
    std::size_t largest_read = 0;
    std::uint64_t bytes_read = 0;
    std::optional<std::size_t> failing_read;  // counted from 0

    BodyReader reader() {
        return {body.size(), [this](std::uint64_t offset, std::span<std::uint8_t> into) {
                    EXPECT_LE(offset + into.size(), body.size());
                    if (failing_read == reads++) {
                        return false;
                    }
                    largest_read = std::max(largest_read, into.size());
                    bytes_read += into.size();
                    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(offset), into.size(),
                                into.begin());
                    return true;
                }};
    }
};

// What one conversion showed its observer, and what it returned.
struct Watched {
    std::optional<Bytes> image;  // the image, built whole or put together from the stretches
    std::optional<RefusalKind> refusal;
    std::vector<Progress> progress;
    std::size_t header_stretch = 0;
    std::size_t body_stretches = 0;
    std::size_t largest_body_stretch = 0;
};

// Holds on to the stretch it was given last and copies it only when the next one comes, giving
// it back then, as the command line's one-slot writer does at its slowest. A stretch the core
// overwrites or frees before then shows up as wrong bytes (or under AddressSanitizer).
struct LateReader {
    std::optional<Stretch> held;
    Bytes bytes;

    Stretch take(Stretch newest) {
        Stretch back;
        if (held) {
            bytes.insert(bytes.end(), held->bytes().begin(), held->bytes().end());
            back = std::move(*held);
        }
        held.emplace(std::move(newest));
        return back;
    }
};

Watched convert_watched(Operation operation, const Bytes& map, Output output,
                        const RestoreSizes& sizes = RESTORE_SIZES, PieceReader* pieces = nullptr) {
    Watched watched;
    Bytes stretches;
    LateReader late;
    ConvertObserver observer;
    observer.progress = [&](Progress p) { watched.progress.push_back(p); };
    if (output != Output::whole) {
        observer.take_stretch = [&](Stretch newest) {
            const std::span<const std::uint8_t> piece = newest.bytes();
            if (watched.header_stretch == 0) {
                watched.header_stretch = piece.size();
            } else if (!piece.empty()) {
                ++watched.body_stretches;
                watched.largest_body_stretch = std::max(watched.largest_body_stretch, piece.size());
            }
            if (output != Output::stretches_read_late) {
                stretches.insert(stretches.end(), piece.begin(), piece.end());
                return newest;
            }
            return late.take(std::move(newest));
        };
    }
    Expected<MapJob, Refusal> job = check_map(operation, map);
    EXPECT_TRUE(job);
    PieceReader own_pieces;
    std::optional<BodyReader> body;
    if (output == Output::stretches_from_pieces) {
        if (pieces == nullptr) {
            pieces = &own_pieces;
        }
        pieces->body = std::span<const std::uint8_t>(map).subspan(HEADER_SIZE);
        body = pieces->reader();
        job->input = std::span<const std::uint8_t>(map).first(HEADER_SIZE);
        job->body = &*body;
    }
    const Expected<ConvertedMap, Refusal> converted =
        convert_map(*job, MemorySource{}, observer, sizes);
    // Every stretch with bytes was back before the conversion let go of its memory.
    EXPECT_TRUE(!late.held || late.held->bytes().empty());
    if (!converted) {
        watched.refusal = converted.error().kind;
        return watched;
    }
    EXPECT_EQ(converted->image.has_value(), output == Output::whole);
    switch (output) {
        case Output::whole:
            watched.image =
                Bytes(converted->image->bytes().begin(), converted->image->bytes().end());
            break;
        case Output::stretches:
        case Output::stretches_from_pieces:
            watched.image = stretches;
            break;
        case Output::stretches_read_late:
            watched.image = late.bytes;
            break;
    }
    EXPECT_EQ(converted->output_size, watched.image->size());
    EXPECT_EQ(converted->input_size, map.size());
    return watched;
}

// Reports never go back nor past the total, there are a few hundred at most, and a success ends
// on the total.
void expect_sound_progress(const Watched& watched, std::uint64_t total) {
    std::uint64_t last = 0;
    for (const Progress& p : watched.progress) {
        EXPECT_EQ(p.total, total);
        EXPECT_LE(p.done, total);
        EXPECT_GE(p.done, last);
        last = p.done;
    }
    EXPECT_LE(watched.progress.size(), 300u);
    if (watched.image) {
        ASSERT_FALSE(watched.progress.empty());
        EXPECT_EQ(watched.progress.back().done, total);
    }
}

struct CompressCase {
    const char* name;
    Bytes body;
};

TEST(ConvertObserver, CompressedFrameIsThePlainLevel19Frame) {
    const CompressCase cases[] = {
        {"one byte", {0x5A}},
        {"one block of text", text_like(100 * KiB, 1)},
        {"128 KiB of text", text_like(128 * KiB, 2)},
        {"128 KiB + 1 of text", text_like(128 * KiB + 1, 3)},
        {"256 KiB of text", text_like(256 * KiB, 4)},
        {"256 KiB + 1 of text", text_like(256 * KiB + 1, 5)},
        {"1 MiB of binary records", binary_like(MiB, 6)},
        {"3 MB of random bytes", random_bytes(3'000'000, 7)},
        {"2 MB of text", text_like(2'000'000, 8)},
        {"2 MB of binary records", binary_like(2'000'000, 9)},
    };
    for (const CompressCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Watched watched =
            convert_watched(Operation::compress, uncompressed_map(c.body), Output::whole);
        ASSERT_TRUE(watched.image);
        const Bytes frame(watched.image->begin() + HEADER_SIZE, watched.image->end());
        EXPECT_EQ(frame, plain_frame(c.body, COMPRESSION_LEVEL));
        expect_sound_progress(watched, c.body.size());
    }
}

// Progress comes from inside the compression, block by block, not only at the end.
TEST(ConvertObserver, CompressionReportsProgressWhileItRuns) {
    const Bytes body = text_like(MiB, 10);
    const Watched watched =
        convert_watched(Operation::compress, uncompressed_map(body), Output::whole);
    ASSERT_TRUE(watched.image);
    expect_sound_progress(watched, body.size());
    const auto midway =
        std::count_if(watched.progress.begin(), watched.progress.end(),
                      [&](Progress p) { return p.done > 0 && p.done < body.size(); });
    EXPECT_GE(midway, 5);
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A frame assembled by hand: no content size, a chosen window descriptor, then blocks.
Bytes hand_frame(std::uint8_t window_descriptor, const Bytes& blocks) {
    return joined({{0x28, 0xB5, 0x2F, 0xFD, 0x00, window_descriptor}, blocks});
}

// A last block of `size` bytes: raw ones carry the bytes, RLE ones one byte repeated.
Bytes last_block(bool rle, std::uint32_t size, std::uint8_t fill) {
    const std::uint32_t header = (size << 3) | (rle ? 2u : 0u) | 1u;
    Bytes block = {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                   static_cast<std::uint8_t>(header >> 16)};
    block.insert(block.end(), rle ? 1 : size, fill);
    return block;
}

Bytes skippable_frame(std::uint32_t size) {
    Bytes frame = {0x50,
                   0x2A,
                   0x4D,
                   0x18,
                   static_cast<std::uint8_t>(size),
                   static_cast<std::uint8_t>(size >> 8),
                   0,
                   0};
    frame.insert(frame.end(), size, 0xEE);
    return frame;
}

Bytes frame_without_content_size(const Bytes& body) {
    return frame_with(body, {{ZSTD_c_contentSizeFlag, 0}});
}

Bytes prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

struct DecompressCase {
    std::string name;
    Bytes frames;
    std::size_t body_size;  // recorded in the header, less the header
    bool restores;          // what the one-shot decoder says
};

// The fuzzers' sizes: stretches of 4 KiB through halves of 16 KiB, so small bodies take turns.
constexpr RestoreSizes SMALL_SIZES{4 * KiB, 16 * KiB};

// Every way of taking the output gives the one-shot decoder's verdict and bytes; stretches come
// header first, each within the bound, and add up to the whole image.
void expect_one_shot_verdict(const DecompressCase& c) {
    SCOPED_TRACE(c.name);
    Bytes reference(c.body_size);
    const std::size_t produced =
        ZSTD_decompress(reference.data(), reference.size(), c.frames.data(), c.frames.size());
    ASSERT_EQ(produced == c.body_size, c.restores) << "the table disagrees with zstd";
    const Bytes map = compressed_map(c.frames, c.body_size);
    for (const RestoreSizes& sizes : {RESTORE_SIZES, SMALL_SIZES}) {
        SCOPED_TRACE(sizes.stretch);
        for (const Output output : {Output::whole, Output::stretches, Output::stretches_read_late,
                                    Output::stretches_from_pieces}) {
            SCOPED_TRACE(static_cast<int>(output));
            const Watched watched = convert_watched(Operation::decompress, map, output, sizes);
            expect_sound_progress(watched, c.body_size);
            if (!c.restores) {
                EXPECT_EQ(watched.refusal, RefusalKind::could_not_decompress);
                continue;
            }
            ASSERT_TRUE(watched.image);
            EXPECT_TRUE(std::equal(watched.image->begin() + HEADER_SIZE, watched.image->end(),
                                   reference.begin(), reference.end()));
            if (output != Output::whole) {
                EXPECT_EQ(watched.header_stretch, HEADER_SIZE);
                EXPECT_LE(watched.largest_body_stretch, largest_stretch(sizes));
            }
        }
    }
}

TEST(ConvertObserver, DecompressionGivesTheOneShotVerdict) {
    const Bytes body = text_like(300 * KiB, 20);
    const Bytes frame = plain_frame(body, 3);
    const Bytes other = binary_like(70 * KiB, 21);
    const Bytes other_frame = plain_frame(other, 3);
    const std::size_t both = body.size() + other.size();
    const Bytes garbage4 = {0xDE, 0xAD, 0xBE, 0xEF};
    const DecompressCase cases[] = {
        {"one frame", frame, body.size(), true},
        {"recorded size one short", frame, body.size() - 1, false},
        {"recorded size one over", frame, body.size() + 1, false},
        {"two frames", joined({frame, other_frame}), both, true},
        {"two frames, recorded size of the first", joined({frame, other_frame}), body.size(),
         false},
        {"skippable frames around and between",
         joined({skippable_frame(9), frame, skippable_frame(0), other_frame, skippable_frame(3)}),
         both, true},
        {"only a skippable frame", skippable_frame(40), 40, false},
        {"a cut skippable frame", joined({frame, prefix(skippable_frame(40), 20)}), body.size(),
         false},
        {"one byte of trailing garbage", joined({frame, {0x00}}), body.size(), false},
        {"four bytes of trailing garbage", joined({frame, garbage4}), body.size(), false},
        {"a partial frame header after", joined({frame, prefix(other_frame, 5)}), body.size(),
         false},
        {"a frame cut short by one byte", prefix(frame, frame.size() - 1), body.size(), false},
        {"a frame cut in half", prefix(frame, frame.size() / 2), body.size(), false},
        {"no frame at all", {}, 1, false},
        {"a frame without content size", frame_without_content_size(body), body.size(), true},
        {"a window of 2^28", hand_frame(0x90, last_block(false, 1000, 0x41)), 1000, true},
        {"a window of 2^31", hand_frame(0xA8, last_block(true, 1000, 0x42)), 1000, true},
        // The streaming decoder turns these down, the one-shot call does not.
        {"a window over 2^31", hand_frame(0xAF, last_block(true, 1000, 0x43)), 1000, true},
        {"an RLE block over the frame's block size", hand_frame(0x00, last_block(true, 2000, 0x44)),
         2000, true},
        {"a raw block over the frame's block size", hand_frame(0x00, last_block(false, 1500, 0x45)),
         1500, true},
        // Larger than the window a body read in pieces goes through.
        {"a raw block of 2 MiB in a frame of an 8 MiB window",
         hand_frame(0x68, last_block(false, (1u << 21) - 1, 0x47)), (1u << 21) - 1, true},
        {"a window over 2^31 after a good frame",
         joined({frame, hand_frame(0xAF, last_block(true, 1000, 0x43))}), body.size() + 1000, true},
        {"a window over 2^31, recorded size one over",
         hand_frame(0xAF, last_block(true, 1000, 0x43)), 1001, false},
        {"a window of 2^32", hand_frame(0xB0, last_block(true, 1000, 0x46)), 1000, false},
    };
    for (const DecompressCase& c : cases) {
        expect_one_shot_verdict(c);
    }
}

// Several input slices and several output stretches: frames of some MiB each.
TEST(ConvertObserver, LargeBodyComesOutInBoundedPiecesWithProgress) {
    const Bytes noise = random_bytes(3 * MiB, 30);
    const Bytes text = text_like(7 * MiB, 31);
    const Bytes frames = joined({plain_frame(noise, 1), plain_frame(text, 1)});
    expect_one_shot_verdict({"noise then text", frames, noise.size() + text.size(), true});
    expect_one_shot_verdict({"cut in the last frame", prefix(frames, frames.size() - 100),
                             noise.size() + text.size(), false});

    const Watched watched =
        convert_watched(Operation::decompress, compressed_map(frames, noise.size() + text.size()),
                        Output::stretches);
    EXPECT_GE(watched.body_stretches, 3u);
}

// A body read in pieces is read once, a window at a time (besides its frames' and blocks'
// headers, which size the decode area), and a piece that does not arrive ends the restore as
// cannot_read wherever it falls, with every stretch back.
TEST(ConvertObserver, BodyReadInPiecesIsReadOnceAndAFailedPieceEndsIt) {
    const Bytes noise = random_bytes(3 * MiB, 50);
    const Bytes text = text_like(5 * MiB, 51);
    const Bytes frames = joined({plain_frame(noise, 1), plain_frame(text, 3)});
    const Bytes map = compressed_map(frames, noise.size() + text.size());
    PieceReader pieces;
    const Watched watched = convert_watched(Operation::decompress, map,
                                            Output::stretches_from_pieces, RESTORE_SIZES, &pieces);
    ASSERT_TRUE(watched.image);
    EXPECT_LE(pieces.largest_read, READ_WINDOW);
    EXPECT_LT(pieces.bytes_read, frames.size() + frames.size() / 20);
    ASSERT_GE(pieces.reads, 3u);
    for (const std::size_t failing : {std::size_t{0}, pieces.reads / 2, pieces.reads - 1}) {
        SCOPED_TRACE(failing);
        PieceReader failing_pieces;
        failing_pieces.failing_read = failing;
        const Watched failed =
            convert_watched(Operation::decompress, map, Output::stretches_from_pieces,
                            RESTORE_SIZES, &failing_pieces);
        EXPECT_EQ(failed.refusal, RefusalKind::cannot_read);
    }
}

// A first frame that streams for several stretches, then one only the one-shot call accepts (a
// block over its frame's block size): the one-shot call's output must take over exactly where
// the streamed stretches stopped.
TEST(ConvertObserver, StreamedThenOneShotBodyComesOutOnce) {
    const Bytes noise = random_bytes(3 * MiB + 5, 35);
    const Bytes frames =
        joined({plain_frame(noise, 1), hand_frame(0x00, last_block(true, 2000, 0x44))});
    expect_one_shot_verdict({"3 MiB streamed, then a block over its frame's block size", frames,
                             noise.size() + 2000, true});
    const Watched watched = convert_watched(
        Operation::decompress, compressed_map(frames, noise.size() + 2000), Output::stretches);
    EXPECT_GE(watched.body_stretches, 4u);
}

// A frame whose matches reach 6 MiB back, through an 8 MiB window, over a body large enough to
// be restored through a bounded area: the matches must find the bytes they point at even after
// the area has been reused, and a stretch must stay as it was given until the writer gives it
// back.
TEST(ConvertObserver, FarReachingFrameComesOutWhole) {
    const Bytes first = random_bytes(6 * MiB, 40);
    const Bytes second = random_bytes(6 * MiB, 41);
    const Bytes third = random_bytes(5 * MiB, 42);
    // Over 24 MiB, so that each half is filled at least twice.
    const Bytes body = joined({first, first, second, second, third, third});
    const Bytes frame = frame_with(body, {{ZSTD_c_compressionLevel, 1},
                                          {ZSTD_c_windowLog, 23},
                                          {ZSTD_c_enableLongDistanceMatching, 1}});
    ASSERT_FALSE(frame.empty());
    ASSERT_LT(frame.size(), body.size() * 6 / 10) << "the repeats were not found";
    expect_one_shot_verdict({"repeats 6 MiB apart", frame, body.size(), true});
}

fs::path golden_dir() {
    const char* from_env = std::getenv("MAPCOMP_ZSTD_GOLDEN_DIR");
    return from_env != nullptr && *from_env != '\0' ? fs::path(from_env)
                                                    : fs::path(MAPCOMP_ZSTD_GOLDEN_DIR);
}

Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// zstd's own frames, good and bad, each at the size it restores to (or, failing, at a size that
// a decoder might have guessed).
TEST(ConvertObserver, GoldenFramesGetTheOneShotVerdict) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const char* kind : {"golden-decompression", "golden-decompression-errors"}) {
        for (const fs::directory_entry& item : fs::directory_iterator(golden_dir() / kind, error)) {
            files.push_back(item.path());
        }
    }
    if (files.empty()) {
        GTEST_SKIP() << "zstd golden frames not found in " << golden_dir()
                     << " (set MAPCOMP_ZSTD_GOLDEN_DIR to their directory)";
    }
    for (const fs::path& file : files) {
        const Bytes frames = read_file(file);
        Bytes room(4 * MiB);
        const std::size_t produced =
            ZSTD_decompress(room.data(), room.size(), frames.data(), frames.size());
        const bool restores = ZSTD_isError(produced) == 0 && produced > 0;
        expect_one_shot_verdict(
            {file.filename().string(), frames, restores ? produced : 1000, restores});
    }
}

}  // namespace
}  // namespace mapcomp
