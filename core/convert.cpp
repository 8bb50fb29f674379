#include "core/convert.h"

// ZSTD_createCCtx_advanced: the same compression, with the working tables from the caller.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>
#include <memory>

#include "core/frame_check.h"
#include "core/progress_gate.h"
#include "core/restore.h"

namespace mapcomp {
namespace {

// A compressed image with its frame in place and the header that goes in front of it, once its
// fields are final.
struct FramedImage {
    ByteBuffer image;
    CacheHeader header;
};

void* zstd_allocate(void* memory, std::size_t size) {
    return static_cast<const MemorySource*>(memory)->workspace_allocate(size);
}

void zstd_free(void* memory, void* block) {
    static_cast<const MemorySource*>(memory)->workspace_free(block);
}

struct FreeCCtx {
    void operator()(ZSTD_CCtx* context) const { (void)ZSTD_freeCCtx(context); }
};

// zstd hands every block to a registered sequence producer before compressing it. This one
// produces nothing, so zstd falls back to its own match finder and makes the frame it always
// makes; where the block starts in the body says how far the compression has got. Once the
// front end asks to stop, it hands each block back as literals only, which zstd compresses at
// once: the frame is finished in a moment and thrown away, since zstd cannot be left mid-frame.
struct BlockWatch {
    std::uintptr_t body_start;
    std::size_t body_size;
    ProgressGate* gate;
};

std::size_t watch_block(void* state, ZSTD_Sequence* sequences, std::size_t capacity,
                        const void* block, std::size_t block_size, const void*, std::size_t, int,
                        std::size_t) {
    const auto& watch = *static_cast<const BlockWatch*>(state);
    if (watch.gate->stopping() && capacity >= 1) {
        sequences[0] = ZSTD_Sequence{0, static_cast<unsigned>(block_size), 0, 0};
        return 1;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    if (at >= watch.body_start && at - watch.body_start <= watch.body_size) {
        watch.gate->report(at - watch.body_start);
    }
    return ZSTD_SEQUENCE_PRODUCER_ERROR;
}

bool set_compression_parameters(ZSTD_CCtx* context, BlockWatch& watch) {
    ZSTD_registerSequenceProducer(context, &watch, watch_block);
    return ZSTD_isError(
               ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, COMPRESSION_LEVEL)) == 0 &&
           ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableSeqProducerFallback, 1)) == 0;
}

// One frame at COMPRESSION_LEVEL, exactly what ZSTD_compress makes: the advanced call with the
// same level and every other parameter left alone gives the same bytes. The context is freed
// before this returns. `stopped` says whether the front end stopped it.
std::size_t compress_frame(std::span<std::uint8_t> into, std::span<const std::uint8_t> body,
                           const MemorySource& memory, const ConvertObserver& observer,
                           bool& stopped) {
    const ZSTD_customMem custom =
        memory.workspace_allocate != nullptr && memory.workspace_free != nullptr
            ? ZSTD_customMem{zstd_allocate, zstd_free, const_cast<MemorySource*>(&memory)}
            : ZSTD_defaultCMem;
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx_advanced(custom));
    if (!context) {
        return static_cast<std::size_t>(-ZSTD_error_memory_allocation);
    }
    ProgressGate gate(observer.progress, observer.cancelled, body.size());
    BlockWatch watch{reinterpret_cast<std::uintptr_t>(body.data()), body.size(), &gate};
    if (!set_compression_parameters(context.get(), watch)) {
        return static_cast<std::size_t>(-ZSTD_error_parameter_unsupported);
    }
    const std::size_t result =
        ZSTD_compress2(context.get(), into.data(), into.size(), body.data(), body.size());
    stopped = gate.stopped();
    if (ZSTD_isError(result) == 0 && !stopped) {
        gate.report(body.size());
    }
    return result;
}

Expected<FramedImage, Refusal> compress_body(const MapJob& job, const MemorySource& memory,
                                             const ConvertObserver& observer) {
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
    bool stopped = false;
    const std::size_t frame_size =
        compress_frame(output->bytes().subspan(HEADER_SIZE), job.input.subspan(HEADER_SIZE), memory,
                       observer, stopped);
    if (stopped) {
        return Refusal{RefusalKind::cancelled};
    }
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
    return FramedImage{std::move(*output), header};
}

// Restores the body into an image built whole in memory, header first.
Expected<ByteBuffer, Refusal> restore_image(const MapJob& job, const HeaderBytes& header,
                                            std::size_t size, const MemorySource& memory,
                                            ProgressGate& gate) {
    std::optional<ByteBuffer> image = memory.buffer(size);
    if (!image) {
        return Refusal{RefusalKind::no_memory};
    }
    std::memcpy(image->data(), header.data(), HEADER_SIZE);
    // A body left in its file is read whole here: the output is held whole anyway.
    std::optional<ByteBuffer> read_body;
    std::span<const std::uint8_t> body = job.input.subspan(HEADER_SIZE);
    if (job.body) {
        read_body = memory.buffer(static_cast<std::size_t>(job.body->size));
        if (!read_body) {
            return Refusal{RefusalKind::no_memory};
        }
        if (!job.body->read(0, read_body->bytes())) {
            return Refusal{RefusalKind::cannot_read};
        }
        body = read_body->bytes();
    }
    const std::optional<RefusalKind> refusal =
        restore_whole(body, image->bytes().subspan(HEADER_SIZE), gate);
    if (refusal) {
        return Refusal{*refusal};
    }
    return std::move(*image);
}

Expected<ConvertedMap, Refusal> decompress(const MapJob& job, const MemorySource& memory,
                                           const ConvertObserver& observer,
                                           const RestoreSizes& sizes) {
    // Stored unsigned, meant signed: anything with the top bit set is as invalid as a size
    // that leaves no room for a body.
    const auto recorded = static_cast<std::int32_t>(uncompressed_size(job.header));
    if (recorded <= static_cast<std::int32_t>(HEADER_SIZE)) {
        return Refusal{RefusalKind::invalid_uncompressed_size};
    }
    const auto size = static_cast<std::size_t>(recorded);
    CacheHeader header = job.header;
    set_cache_version(header, mark_uncompressed(cache_version(header)));
    const HeaderBytes header_bytes = header_in_layout(header, job.layout);
    ProgressGate gate(observer.progress, observer.cancelled, size - HEADER_SIZE);
    const std::size_t input_size =
        job.body ? HEADER_SIZE + static_cast<std::size_t>(job.body->size) : job.input.size();
    if (observer.take_stretch) {
        const std::optional<RefusalKind> refusal =
            job.body ? restore_in_stretches(header_bytes, *job.body, size - HEADER_SIZE, memory,
                                            gate, observer.take_stretch, sizes)
                     : restore_in_stretches(header_bytes, job.input.subspan(HEADER_SIZE),
                                            size - HEADER_SIZE, memory, gate, observer.take_stretch,
                                            sizes);
        if (gate.stopped()) {
            return Refusal{RefusalKind::cancelled};
        }
        if (refusal) {
            return Refusal{*refusal};
        }
        return ConvertedMap{std::nullopt, input_size, size};
    }
    Expected<ByteBuffer, Refusal> image = restore_image(job, header_bytes, size, memory, gate);
    if (gate.stopped()) {
        return Refusal{RefusalKind::cancelled};
    }
    if (!image) {
        return image.error();
    }
    return ConvertedMap{std::move(*image), input_size, size};
}

}  // namespace

HeaderBytes header_in_layout(const CacheHeader& header, HeaderLayout layout) {
    return layout == HeaderLayout::demo ? header_to_demo(header).bytes : header.bytes;
}

Expected<ConvertedMap, Refusal> convert_map(const MapJob& job, const MemorySource& memory,
                                            const ConvertObserver& observer,
                                            const RestoreSizes& sizes) {
    if (job.operation == Operation::decompress) {
        return decompress(job, memory, observer, sizes);
    }
    Expected<FramedImage, Refusal> framed = compress_body(job, memory, observer);
    if (!framed) {
        return framed.error();
    }
    const HeaderBytes header = header_in_layout(framed->header, job.layout);
    std::memcpy(framed->image.data(), header.data(), HEADER_SIZE);
    const std::size_t output_size = framed->image.size();
    return ConvertedMap{std::move(framed->image), job.input.size(), output_size};
}

}  // namespace mapcomp
