#include "convert.h"

#include <zstd.h>

#include <cstring>

#include "frame_check.h"

namespace mapcomp {
namespace {

// The image with its body in place; the header is written last, once its fields are final.
struct Body {
    ByteBuffer image;
    CacheHeader header;
};

Expected<Body, Refusal> compress_body(const MapJob& job, BufferAllocator allocate) {
    const std::size_t n = job.input.size();
    CacheHeader header = job.header;
    set_uncompressed_size(header, static_cast<std::uint32_t>(n));
    if (n <= HEADER_SIZE) {
        return Refusal{RefusalKind::invalid_uncompressed_size};
    }
    // Bounded by the whole input, header included, which leaves room for the header in front.
    const std::size_t bound = ZSTD_compressBound(n);
    std::optional<ByteBuffer> output = allocate(bound);
    if (!output) {
        return Refusal{RefusalKind::no_memory};
    }
    const std::size_t frame_size =
        ZSTD_compress(output->data() + HEADER_SIZE, bound - HEADER_SIZE,
                      job.input.data() + HEADER_SIZE, n - HEADER_SIZE, COMPRESSION_LEVEL);
    if (ZSTD_isError(frame_size) != 0) {
        return Refusal{RefusalKind::could_not_compress};
    }
    // The frame replaces the user's map, so it is read back and compared before anything is
    // written. ZSTD_compress has freed its context by now, so this adds only a decoder window.
    const std::span<std::uint8_t> frame(output->data() + HEADER_SIZE, frame_size);
#if defined(MAPCOMP_TEST_CORRUPT_FRAME)
    frame[frame.size() / 2] ^= 0x01;  // test builds only: a frame that must never be written
#endif
    if (!frame_restores(frame, job.input.subspan(HEADER_SIZE))) {
        return Refusal{RefusalKind::could_not_compress};
    }
    output->shrink(HEADER_SIZE + frame_size);
    set_cache_version(header, mark_compressed(cache_version(header)));
    return Body{std::move(*output), header};
}

Expected<Body, Refusal> decompress_body(const MapJob& job, BufferAllocator allocate) {
    // Stored unsigned, meant signed: anything with the top bit set is as invalid as a size
    // that leaves no room for a body.
    const auto size = static_cast<std::int32_t>(uncompressed_size(job.header));
    if (size <= static_cast<std::int32_t>(HEADER_SIZE)) {
        return Refusal{RefusalKind::invalid_uncompressed_size};
    }
    const auto s = static_cast<std::size_t>(size);
    std::optional<ByteBuffer> output = allocate(s);
    if (!output) {
        return Refusal{RefusalKind::no_memory};
    }
    // Only the total decides: an error code never equals a body size below 2 GiB, and several
    // frames (or skippable ones) are fine as long as they add up.
    const std::size_t produced =
        ZSTD_decompress(output->data() + HEADER_SIZE, s - HEADER_SIZE,
                        job.input.data() + HEADER_SIZE, job.input.size() - HEADER_SIZE);
    if (produced != s - HEADER_SIZE) {
        return Refusal{RefusalKind::could_not_decompress};
    }
    CacheHeader header = job.header;
    set_cache_version(header, mark_uncompressed(cache_version(header)));
    return Body{std::move(*output), header};
}

void write_header_into(const CacheHeader& header, HeaderLayout layout, ByteBuffer& image) {
    const HeaderBytes bytes =
        layout == HeaderLayout::demo ? header_to_demo(header).bytes : header.bytes;
    std::memcpy(image.data(), bytes.data(), HEADER_SIZE);
}

}  // namespace

Expected<ConvertedMap, Refusal> convert_map(const MapJob& job, BufferAllocator allocate) {
    Expected<Body, Refusal> body = job.operation == Operation::compress
                                       ? compress_body(job, allocate)
                                       : decompress_body(job, allocate);
    if (!body) {
        return body.error();
    }
    write_header_into(body->header, job.layout, body->image);
    return ConvertedMap{std::move(body->image), job.input.size()};
}

}  // namespace mapcomp
