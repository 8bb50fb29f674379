// The whole conversion in memory on arbitrary file images: the tool's checks, then compression or
// decompression and the output header, with nothing written to disk. Every image is tried with
// both verbs; the checks let at most one of them through. A compressed body must be byte for byte
// the frame a plain one-shot level-19 compression makes.

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/convert.h"
#include "fuzz_check.h"
#include "fuzz_limits.h"
#include "fuzz_map_io.h"
#include "header/version.h"

namespace {

using namespace mapcomp;
using namespace mapcomp::fuzz;

CacheHeader restored_header(CacheHeader header, std::uint32_t size) {
    set_uncompressed_size(header, size);
    set_cache_version(header, mark_uncompressed(cache_version(header)));
    return header;
}

// One frame that records the body's size, so any zstd decoder can size its output.
void require_single_sized_frame(const ByteBuffer& image, std::size_t body_size) {
    const std::uint8_t* frame = image.data() + HEADER_SIZE;
    const std::size_t frame_size = image.size() - HEADER_SIZE;
    FUZZ_REQUIRE(ZSTD_findFrameCompressedSize(frame, frame_size) == frame_size);
    FUZZ_REQUIRE(ZSTD_getFrameContentSize(frame, frame_size) == body_size);
}

// The frame is the one a plain one-shot compression at the tool's level makes of the body.
void require_one_shot_frame(const ByteBuffer& image, const std::uint8_t* body,
                            std::size_t body_size) {
    std::vector<std::uint8_t> expected(ZSTD_compressBound(body_size));
    const std::size_t expected_size =
        ZSTD_compress(expected.data(), expected.size(), body, body_size, COMPRESSION_LEVEL);
    FUZZ_REQUIRE(ZSTD_isError(expected_size) == 0);
    FUZZ_REQUIRE(image.size() - HEADER_SIZE == expected_size);
    FUZZ_REQUIRE(std::memcmp(image.data() + HEADER_SIZE, expected.data(), expected_size) == 0);
}

// Compressing must give an image the tool itself restores to the input's exact body.
void check_compress(const std::uint8_t* data, std::size_t size) {
    const Expected<MapJob, Refusal> job = check_map(Operation::compress, {data, size});
    if (!job) {
        return;
    }
    const CacheHeader clean = job->header;
    const HeaderLayout layout = job->layout;
    const Expected<ConvertedMap, Refusal> compressed = convert_map(*job);
    if (!compressed) {
        // A header with no body is the one input that cannot be compressed: a frame that fails
        // its own read-back (could_not_compress) is a fault.
        FUZZ_REQUIRE(size == HEADER_SIZE);
        FUZZ_REQUIRE(compressed.error().kind == RefusalKind::invalid_uncompressed_size);
        return;
    }
    FUZZ_REQUIRE(size > HEADER_SIZE);
    require_single_sized_frame(*compressed->image, size - HEADER_SIZE);
    require_one_shot_frame(*compressed->image, data + HEADER_SIZE, size - HEADER_SIZE);

    const Expected<MapJob, Refusal> back =
        check_map(Operation::decompress, compressed->image->bytes());
    FUZZ_REQUIRE(back);
    FUZZ_REQUIRE(back->layout == layout);
    const Expected<ConvertedMap, Refusal> restored = convert_map(*back);
    FUZZ_REQUIRE(restored);
    FUZZ_REQUIRE(restored->image->size() == size);
    FUZZ_REQUIRE(std::memcmp(restored->image->data() + HEADER_SIZE, data + HEADER_SIZE,
                             size - HEADER_SIZE) == 0);
    const CacheHeader expected = restored_header(clean, static_cast<std::uint32_t>(size));
    FUZZ_REQUIRE(starts_with_header(*restored->image, header_in_layout(expected, layout)));
}

// Decompressing succeeds only with exactly uncompressed_size bytes, and fails only with one of
// the conversion messages.
void check_decompress(const std::uint8_t* data, std::size_t size) {
    const Expected<MapJob, Refusal> job = check_map(Operation::decompress, {data, size});
    if (!job) {
        return;
    }
    const CacheHeader clean = job->header;
    const HeaderLayout layout = job->layout;
    const auto recorded = static_cast<std::int32_t>(uncompressed_size(clean));
    const Expected<ConvertedMap, Refusal> restored = convert_map(*job);
    if (!restored) {
        const RefusalKind kind = restored.error().kind;
        if (recorded <= static_cast<std::int32_t>(HEADER_SIZE)) {
            FUZZ_REQUIRE(kind == RefusalKind::invalid_uncompressed_size);
        } else {
            FUZZ_REQUIRE(kind == RefusalKind::could_not_decompress ||
                         kind == RefusalKind::no_memory);
        }
        return;
    }
    FUZZ_REQUIRE(recorded > static_cast<std::int32_t>(HEADER_SIZE));
    FUZZ_REQUIRE(restored->image->size() == static_cast<std::size_t>(recorded));
    require_decoded_body(data + HEADER_SIZE, size - HEADER_SIZE, *restored->image);
    const CacheHeader expected = restored_header(clean, static_cast<std::uint32_t>(recorded));
    FUZZ_REQUIRE(starts_with_header(*restored->image, header_in_layout(expected, layout)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > CONVERT_MAX_INPUT) {
        return 0;
    }
    check_compress(data, size);
    check_decompress(data, size);
    return 0;
}
