// The decompression path on arbitrary bodies and recorded sizes. The input is one selector byte
// (layout and version), the recorded uncompressed_size (4 bytes, little-endian) and the body; the
// header around them is always valid and compressed, so every input reaches the decoder.

// For ZSTD_getFrameHeader: zstd is linked statically, at one known release.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The read-back decodes as a stream, which refuses a frame asking for a window over 128 MiB
// (the tool's own frames ask for 8 MiB at most); the one-shot decoder has no such limit.
bool asks_for_a_large_window(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ZSTD_frameHeader header{};
        if (ZSTD_getFrameHeader(&header, data, size) != 0) {
            return false;
        }
        if (header.frameType == ZSTD_frame &&
            header.windowSize > (1ULL << ZSTD_WINDOWLOG_LIMIT_DEFAULT)) {
            return true;
        }
        const std::size_t frame = ZSTD_findFrameCompressedSize(data, size);
        if (ZSTD_isError(frame) != 0) {
            return false;
        }
        data += frame;
        size -= frame;
    }
    return false;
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
    FUZZ_REQUIRE(frame_restores(frames, decoded) ||
                 asks_for_a_large_window(frames.data(), frames.size()));
    decoded[load_le32(data + 1) % decoded.size()] ^= 0x01;
    FUZZ_REQUIRE(!frame_restores(frames, decoded));
    CacheHeader expected = job->header;
    set_cache_version(expected, mark_uncompressed(cache_version(expected)));
    FUZZ_REQUIRE(starts_with_header(*restored->image, header_as_written(expected, job->layout)));
    return 0;
}
