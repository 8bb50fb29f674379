// The decompression path on arbitrary bodies and recorded sizes: the verdict and bytes are
// ZSTD_decompress's, whether the output is built whole or handed out in stretches. The input is one
// selector byte (layout and version), the recorded uncompressed_size (4 bytes, little-endian) and
// the body; the header around them is always valid and compressed, so every input reaches the
// decoder.

#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/convert.h"
#include "core/frame_check.h"
#include "fuzz_check.h"
#include "fuzz_limits.h"
#include "fuzz_map_io.h"
#include "header/byte_order.h"
#include "header/version.h"

namespace {

using namespace mapcomp;
using namespace mapcomp::fuzz;

// One input may ask for at most this much output, so a run stays within a few MiB per input.
constexpr std::uint32_t LARGEST_SIZE = HEADER_SIZE + (4u << 20);

// Sizes the decoder could be asked for are kept as they are, so the fuzzer can steer them to the
// exact decoded size; larger ones are folded into range. Negative ones stay: they must be refused.
std::uint32_t bounded_size(std::uint32_t recorded) {
    const auto as_signed = static_cast<std::int32_t>(recorded);
    if (as_signed <= static_cast<std::int32_t>(LARGEST_SIZE)) {
        return recorded;
    }
    return HEADER_SIZE + 1 + recorded % (LARGEST_SIZE - HEADER_SIZE);
}

std::vector<std::uint8_t> compressed_map(std::uint8_t selector, std::uint32_t size,
                                         const std::uint8_t* body, std::size_t body_size) {
    std::vector<std::uint8_t> image(HEADER_SIZE + body_size);
    std::uint8_t* header = image.data();
    if ((selector & 1) != 0) {
        store_le32(header + demo_field::demo_head_magic.offset, DEMO_HEAD_MAGIC);
        store_le32(header + demo_field::demo_foot_magic.offset, DEMO_FOOT_MAGIC);
        store_le32(header + demo_field::cache_version.offset, mark_compressed(6));
        store_le32(header + demo_field::uncompressed_size.offset, size);
    } else {
        const std::uint32_t version = (selector & 2) != 0 ? 609 : 7;
        store_le32(header + standard_field::head_magic.offset, HEAD_MAGIC);
        store_le32(header + standard_field::foot_magic.offset, FOOT_MAGIC);
        store_le32(header + standard_field::cache_version.offset, mark_compressed(version));
        store_le32(header + standard_field::uncompressed_size.offset, size);
    }
    if (body_size > 0) {
        std::memcpy(image.data() + HEADER_SIZE, body, body_size);
    }
    return image;
}

// The read-back decodes as a plain stream, which turns down some bodies the one-shot decoder takes
// (a window over 128 MiB, a block holding more than its frame's block size); the tool's own frames
// have neither. True when such a stream takes the whole of `frames` without an error.
bool streams_without_error(std::span<const std::uint8_t> frames) {
    ZSTD_DStream* stream = ZSTD_createDStream();
    FUZZ_REQUIRE(stream != nullptr);
    std::vector<std::uint8_t> window(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{frames.data(), frames.size(), 0};
    std::size_t hint = 0;
    for (;;) {
        ZSTD_outBuffer out{window.data(), window.size(), 0};
        hint = ZSTD_decompressStream(stream, &out, &in);
        if (ZSTD_isError(hint) != 0 || (in.pos == in.size && out.pos < out.size)) {
            break;
        }
    }
    ZSTD_freeDStream(stream);
    return ZSTD_isError(hint) == 0;
}

// Bodies of a few KiB already make 16 KiB halves take turns.
constexpr RestoreSizes SMALL_SIZES{std::size_t{4} << 10, std::size_t{16} << 10};

// What a decompression that hands out its output in stretches saw. Each stretch is read only when
// the next one comes, as the command line's one-slot writer does at its slowest, so a stretch
// changed or freed before it is given back shows up as wrong bytes or under AddressSanitizer.
struct Pieces {
    std::optional<Stretch> held;
    std::size_t given = 0;
    std::vector<std::uint8_t> image;
    std::size_t largest_body_piece = 0;
    std::vector<Progress> progress;

    Stretch take(Stretch newest) {
        if (given++ > 0) {
            largest_body_piece = std::max(largest_body_piece, newest.bytes().size());
        }
        Stretch back;
        if (held) {
            image.insert(image.end(), held->bytes().begin(), held->bytes().end());
            back = std::move(*held);
        }
        held.emplace(std::move(newest));
        return back;
    }
};

Expected<ConvertedMap, Refusal> convert_in_pieces(const MapJob& job, Pieces& pieces) {
    ConvertObserver observer;
    observer.progress = [&](Progress p) { pieces.progress.push_back(p); };
    observer.take_stretch = [&](Stretch newest) { return pieces.take(std::move(newest)); };
    Expected<ConvertedMap, Refusal> converted =
        convert_map(job, MemorySource{}, observer, SMALL_SIZES);
    // Every stretch with bytes came back before the restorer let go of its memory.
    FUZZ_REQUIRE(!pieces.held || pieces.held->bytes().empty());
    return converted;
}

// Progress never goes back nor past the total, and a success ends on the total.
void require_sound_progress(const std::vector<Progress>& progress, std::size_t total,
                            bool succeeded) {
    std::uint64_t last = 0;
    for (const Progress& p : progress) {
        FUZZ_REQUIRE(p.total == total && p.done <= total && p.done >= last);
        last = p.done;
    }
    FUZZ_REQUIRE(!succeeded || (!progress.empty() && progress.back().done == total));
}

// The same map through the pieces: the same verdict, and in order the same bytes as the whole
// image, no body piece over the bound.
void require_same_in_pieces(const MapJob& job, const Expected<ConvertedMap, Refusal>& whole) {
    Pieces pieces;
    const Expected<ConvertedMap, Refusal> streamed = convert_in_pieces(job, pieces);
    FUZZ_REQUIRE(static_cast<bool>(streamed) == static_cast<bool>(whole));
    if (!whole) {
        FUZZ_REQUIRE(streamed.error().kind == whole.error().kind);
        return;
    }
    FUZZ_REQUIRE(!streamed->image);
    FUZZ_REQUIRE(streamed->output_size == whole->output_size);
    FUZZ_REQUIRE(pieces.largest_body_piece <= largest_stretch(SMALL_SIZES));
    FUZZ_REQUIRE(pieces.image.size() == whole->image->size());
    FUZZ_REQUIRE(std::memcmp(pieces.image.data(), whole->image->data(), pieces.image.size()) == 0);
    require_sound_progress(pieces.progress, whole->output_size - HEADER_SIZE, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < DECOMPRESS_PREFIX_SIZE || size > DECOMPRESS_MAX_INPUT) {
        return 0;
    }
    const std::uint32_t recorded = bounded_size(load_le32(data + 1));
    const std::vector<std::uint8_t> image = compressed_map(
        data[0], recorded, data + DECOMPRESS_PREFIX_SIZE, size - DECOMPRESS_PREFIX_SIZE);

    const Expected<MapJob, Refusal> job = check_map(Operation::decompress, image);
    FUZZ_REQUIRE(job);
    const Expected<ConvertedMap, Refusal> restored = convert_map(*job);
    require_same_in_pieces(*job, restored);
    const bool size_is_valid =
        static_cast<std::int32_t>(recorded) > static_cast<std::int32_t>(HEADER_SIZE);
    if (!restored) {
        const RefusalKind kind = restored.error().kind;
        FUZZ_REQUIRE(size_is_valid ? kind == RefusalKind::could_not_decompress
                                   : kind == RefusalKind::invalid_uncompressed_size);
        if (size_is_valid) {
            require_not_decodable_to(data + DECOMPRESS_PREFIX_SIZE, size - DECOMPRESS_PREFIX_SIZE,
                                     recorded);
        }
        return 0;
    }
    FUZZ_REQUIRE(size_is_valid);
    FUZZ_REQUIRE(restored->image->size() == recorded);
    require_decoded_body(data + DECOMPRESS_PREFIX_SIZE, size - DECOMPRESS_PREFIX_SIZE,
                         *restored->image);
    // The read-back that guards compression agrees with the decoder on every body it accepts,
    // and refuses the same output with any one byte changed.
    const std::span<const std::uint8_t> frames(data + DECOMPRESS_PREFIX_SIZE,
                                               size - DECOMPRESS_PREFIX_SIZE);
    std::vector<std::uint8_t> decoded(restored->image->data() + HEADER_SIZE,
                                      restored->image->data() + restored->image->size());
    FUZZ_REQUIRE(frame_restores(frames, decoded) || !streams_without_error(frames));
    decoded[load_le32(data + 1) % decoded.size()] ^= 0x01;
    FUZZ_REQUIRE(!frame_restores(frames, decoded));
    CacheHeader expected = job->header;
    set_cache_version(expected, mark_uncompressed(cache_version(expected)));
    FUZZ_REQUIRE(starts_with_header(*restored->image, header_in_layout(expected, job->layout)));
    return 0;
}
