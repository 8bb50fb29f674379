#include "core/convert.h"

// ZSTD_createCCtx_advanced: the same compression, with the working tables from the caller.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>
#include <memory>

#include "core/frame_check.h"

namespace mapcomp {
namespace {

// The image with its body in place; the header is written last, once its fields are final.
struct Body {
    ByteBuffer image;
    CacheHeader header;
};

void* allocate_workspace(void* memory, std::size_t size) {
    return static_cast<const MemorySource*>(memory)->workspace_allocate(size);
}

void free_workspace(void* memory, void* block) {
    static_cast<const MemorySource*>(memory)->workspace_free(block);
}

struct FreeCCtx {
    void operator()(ZSTD_CCtx* context) const { (void)ZSTD_freeCCtx(context); }
};

// One frame at COMPRESSION_LEVEL, exactly what ZSTD_compress makes (it runs this same call on a
// context of its own); the context is freed before this returns.
std::size_t compress_frame(std::span<std::uint8_t> into, std::span<const std::uint8_t> body,
                           const MemorySource& memory) {
    const ZSTD_customMem custom =
        memory.workspace_allocate != nullptr && memory.workspace_free != nullptr
            ? ZSTD_customMem{allocate_workspace, free_workspace, const_cast<MemorySource*>(&memory)}
            : ZSTD_defaultCMem;
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx_advanced(custom));
    if (!context) {
        return static_cast<std::size_t>(-ZSTD_error_memory_allocation);
    }
    return ZSTD_compressCCtx(context.get(), into.data(), into.size(), body.data(), body.size(),
                             COMPRESSION_LEVEL);
}

Expected<Body, Refusal> compress_body(const MapJob& job, const MemorySource& memory) {
    const std::size_t n = job.input.size();
    CacheHeader header = job.header;
    set_uncompressed_size(header, static_cast<std::uint32_t>(n));
    if (n <= HEADER_SIZE) {
        return Refusal{RefusalKind::invalid_uncompressed_size};
    }
    // Bounded by the whole input, header included, which leaves room for the header in front.
    const std::size_t bound = ZSTD_compressBound(n);
    std::optional<ByteBuffer> output = memory.buffer(bound);
    if (!output) {
        return Refusal{RefusalKind::no_memory};
    }
    const std::size_t frame_size = compress_frame(output->bytes().subspan(HEADER_SIZE),
                                                  job.input.subspan(HEADER_SIZE), memory);
    if (ZSTD_isError(frame_size) != 0) {
        return Refusal{RefusalKind::could_not_compress};
    }
    // The frame replaces the user's map, so it is read back and compared before anything is
    // written. The compression context is freed by now, so this adds only a decoder window.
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

Expected<Body, Refusal> decompress_body(const MapJob& job, const MemorySource& memory) {
    // Stored unsigned, meant signed: anything with the top bit set is as invalid as a size
    // that leaves no room for a body.
    const auto size = static_cast<std::int32_t>(uncompressed_size(job.header));
    if (size <= static_cast<std::int32_t>(HEADER_SIZE)) {
        return Refusal{RefusalKind::invalid_uncompressed_size};
    }
    const auto s = static_cast<std::size_t>(size);
    std::optional<ByteBuffer> output = memory.buffer(s);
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

Expected<ConvertedMap, Refusal> convert_map(const MapJob& job, const MemorySource& memory) {
    Expected<Body, Refusal> body = job.operation == Operation::compress
                                       ? compress_body(job, memory)
                                       : decompress_body(job, memory);
    if (!body) {
        return body.error();
    }
    write_header_into(body->header, job.layout, body->image);
    return ConvertedMap{std::move(body->image), job.input.size()};
}

}  // namespace mapcomp
