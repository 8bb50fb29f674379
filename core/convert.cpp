#include "core/convert.h"

// ZSTD_createCCtx_advanced: the same compression, with the working tables from the caller.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

struct FreeDCtx {
    void operator()(ZSTD_DCtx* context) const { (void)ZSTD_freeDCtx(context); }
};

// Passes progress on to the observer a bounded number of times per map, and always at the end.
class ProgressGate {
  public:
    static constexpr std::uint64_t STEPS = 200;

    ProgressGate(const ConvertObserver& observer, std::uint64_t total)
        : observer_(observer), total_(total), step_(std::max<std::uint64_t>(1, total / STEPS)) {}

    void report(std::uint64_t done) {
        if (!observer_.progress || done < next_ || (reported_ && done <= last_)) {
            return;
        }
        observer_.progress(Progress{done, total_});
        reported_ = true;
        last_ = done;
        next_ = done == total_ ? done + 1 : std::min(done + step_, total_);
    }

  private:
    const ConvertObserver& observer_;
    std::uint64_t total_;
    std::uint64_t step_;
    std::uint64_t next_ = 0;
    std::uint64_t last_ = 0;
    bool reported_ = false;
};

// zstd hands every block to a registered sequence producer before compressing it. This one
// produces nothing, so zstd falls back to its own match finder and makes the frame it always
// makes; where the block starts in the body says how far the compression has got.
struct BlockWatch {
    std::uintptr_t body_start;
    std::size_t body_size;
    ProgressGate* gate;
};

std::size_t watch_block(void* state, ZSTD_Sequence*, std::size_t, const void* block, std::size_t,
                        const void*, std::size_t, int, std::size_t) {
    const auto& watch = *static_cast<const BlockWatch*>(state);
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
// before this returns.
std::size_t compress_frame(std::span<std::uint8_t> into, std::span<const std::uint8_t> body,
                           const MemorySource& memory, const ConvertObserver& observer) {
    const ZSTD_customMem custom =
        memory.workspace_allocate != nullptr && memory.workspace_free != nullptr
            ? ZSTD_customMem{allocate_workspace, free_workspace, const_cast<MemorySource*>(&memory)}
            : ZSTD_defaultCMem;
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx_advanced(custom));
    if (!context) {
        return static_cast<std::size_t>(-ZSTD_error_memory_allocation);
    }
    ProgressGate gate(observer, body.size());
    BlockWatch watch{reinterpret_cast<std::uintptr_t>(body.data()), body.size(), &gate};
    if (!set_compression_parameters(context.get(), watch)) {
        return static_cast<std::size_t>(-ZSTD_error_parameter_unsupported);
    }
    const std::size_t result =
        ZSTD_compress2(context.get(), into.data(), into.size(), body.data(), body.size());
    if (ZSTD_isError(result) == 0) {
        gate.report(body.size());
    }
    return result;
}

Expected<Body, Refusal> compress_body(const MapJob& job, const MemorySource& memory,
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
    const std::size_t frame_size = compress_frame(output->bytes().subspan(HEADER_SIZE),
                                                  job.input.subspan(HEADER_SIZE), memory, observer);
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

HeaderBytes header_in_layout(const CacheHeader& header, HeaderLayout layout) {
    return layout == HeaderLayout::demo ? header_to_demo(header).bytes : header.bytes;
}

// The smallest window that covers a body of `capacity` bytes, as a log within the decoder's range.
int window_log_covering(std::size_t capacity) {
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < ZSTD_WINDOWLOG_MAX && (std::size_t{1} << log) < capacity) {
        ++log;
    }
    return log;
}

// The decoder a restored body goes through. It takes windows up to the body's own size, which
// covers every frame this tool writes whatever its level's window: a larger one could never be
// used, and a stream would still set aside memory for it, so such a frame is left to the one-shot
// call.
std::unique_ptr<ZSTD_DCtx, FreeDCtx> body_decoder(std::size_t capacity, bool into_one_block) {
    std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
    const int window_log = window_log_covering(capacity);
    if (!context ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window_log)) != 0 ||
        (into_one_block &&
         ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1)) != 0)) {
        return nullptr;
    }
    return context;
}

// Input is fed in slices of this size, so that progress can be told between them.
constexpr std::size_t INPUT_SLICE = std::size_t{1} << 20;

using TakePiece = std::function<void(std::span<const std::uint8_t>)>;

// Where the streaming decoder writes: the whole body in place (no `take`), or a bounded window
// whose content `take` receives after every call.
struct DecodeTarget {
    std::span<std::uint8_t> out;
    const TakePiece* take;
};

// What the streaming decoder made of a body. It is stricter than the one-shot call in a few
// places (a block that holds more than its frame's block size, a window over the body's size),
// so when it reports an error, or cannot be had, the verdict is still open and the one-shot call
// has the last word.
enum class StreamVerdict { restored, refused, undecided };

struct StreamOutcome {
    StreamVerdict verdict;
    std::size_t produced;  // body bytes decoded, and in pieces handed out, before it stopped
};

// Decodes `input`, frame after frame, as ZSTD_decompress does into `capacity` bytes: restored only
// when every byte of input is used, the last frame is complete and exactly `capacity` bytes come
// out. Stops at the first sign of another verdict.
StreamOutcome stream_body(std::span<const std::uint8_t> input, std::size_t capacity,
                          const DecodeTarget& target, ProgressGate& gate) {
    const bool in_place = target.take == nullptr;
    const std::unique_ptr<ZSTD_DCtx, FreeDCtx> context = body_decoder(capacity, in_place);
    if (!context) {
        return {StreamVerdict::undecided, 0};
    }
    std::size_t produced = 0;
    std::size_t fed = 0;
    std::size_t hint = 1;  // zstd's "more to come"; 0 once a frame is whole and flushed
    ZSTD_outBuffer window{target.out.data(), target.out.size(), 0};
    for (;;) {
        ZSTD_inBuffer in{input.data() + fed, std::min(INPUT_SLICE, input.size() - fed), 0};
        if (!in_place) {
            window.pos = 0;
        }
        const std::size_t before = window.pos;
        hint = ZSTD_decompressStream(context.get(), &window, &in);
        if (ZSTD_isError(hint) != 0) {
            return {StreamVerdict::undecided, produced};
        }
        const std::size_t made = window.pos - before;
        if (made > capacity - produced) {
            // More than the recorded size: the one-shot call has no room for it either.
            return {StreamVerdict::refused, produced};
        }
        produced += made;
        fed += in.pos;
        if (!in_place && made > 0) {
            (*target.take)({target.out.data(), made});
        }
        gate.report(produced);
        // All input given: nothing more can come once a frame has ended, or when the window was
        // left with room (or is the whole body, which zstd decodes into directly).
        if (fed == input.size() && (hint == 0 || in_place || window.pos < window.size)) {
            break;
        }
    }
    const bool whole = hint == 0 && produced == capacity;
    return {whole ? StreamVerdict::restored : StreamVerdict::refused, produced};
}

bool one_shot_restores(std::span<const std::uint8_t> input, std::span<std::uint8_t> body) {
    return ZSTD_decompress(body.data(), body.size(), input.data(), input.size()) == body.size();
}

// Empty when the body was restored, else why not.
using Restoration = std::optional<RefusalKind>;

Restoration restore_in_place(std::span<const std::uint8_t> input, std::span<std::uint8_t> body,
                             ProgressGate& gate) {
    const StreamVerdict verdict = stream_body(input, body.size(), {body, nullptr}, gate).verdict;
    if (verdict == StreamVerdict::restored ||
        (verdict == StreamVerdict::undecided && one_shot_restores(input, body))) {
        gate.report(body.size());
        return std::nullopt;
    }
    return RefusalKind::could_not_decompress;
}

// The output of a body the stream turned down but the one-shot call restores, after the `given`
// bytes the stream already handed out (the two decoders agree on those). Needs the whole body in
// memory, as the one-shot call does; such bodies are made by hand, never by this tool.
Restoration finish_in_one_shot(std::span<const std::uint8_t> input, std::size_t capacity,
                               std::size_t given, const TakePiece& take,
                               const MemorySource& memory) {
    std::optional<ByteBuffer> body = memory.buffer(capacity);
    if (!body) {
        return RefusalKind::no_memory;
    }
    if (!one_shot_restores(input, body->bytes())) {
        return RefusalKind::could_not_decompress;
    }
    for (std::size_t at = given; at < capacity; at += OUTPUT_PIECE_SIZE) {
        take({body->data() + at, std::min(OUTPUT_PIECE_SIZE, capacity - at)});
    }
    return std::nullopt;
}

Restoration restore_in_pieces(std::span<const std::uint8_t> input, std::size_t capacity,
                              std::span<std::uint8_t> window, const TakePiece& take,
                              const MemorySource& memory, ProgressGate& gate) {
    const StreamOutcome streamed = stream_body(input, capacity, {window, &take}, gate);
    if (streamed.verdict == StreamVerdict::refused) {
        return RefusalKind::could_not_decompress;
    }
    if (streamed.verdict == StreamVerdict::undecided) {
        const Restoration finished =
            finish_in_one_shot(input, capacity, streamed.produced, take, memory);
        if (finished) {
            return finished;
        }
        gate.report(capacity);
    }
    return std::nullopt;
}

Expected<Body, Refusal> decompress_body(const MapJob& job, const MemorySource& memory,
                                        const ConvertObserver& observer) {
    // Stored unsigned, meant signed: anything with the top bit set is as invalid as a size
    // that leaves no room for a body.
    const auto size = static_cast<std::int32_t>(uncompressed_size(job.header));
    if (size <= static_cast<std::int32_t>(HEADER_SIZE)) {
        return Refusal{RefusalKind::invalid_uncompressed_size};
    }
    const auto s = static_cast<std::size_t>(size);
    const bool in_pieces = static_cast<bool>(observer.output_piece);
    std::optional<ByteBuffer> output = memory.buffer(in_pieces ? HEADER_SIZE : s);
    std::optional<ByteBuffer> window =
        in_pieces ? ByteBuffer::allocate_zeroed(std::min(OUTPUT_PIECE_SIZE, s - HEADER_SIZE))
                  : std::nullopt;
    if (!output || (in_pieces && !window)) {
        return Refusal{RefusalKind::no_memory};
    }
    CacheHeader header = job.header;
    set_cache_version(header, mark_uncompressed(cache_version(header)));
    const HeaderBytes header_bytes = header_in_layout(header, job.layout);
    std::memcpy(output->data(), header_bytes.data(), HEADER_SIZE);
    const std::span<const std::uint8_t> input = job.input.subspan(HEADER_SIZE);
    ProgressGate gate(observer, s - HEADER_SIZE);
    Restoration restoration;
    if (in_pieces) {
        observer.output_piece(output->bytes());
        restoration = restore_in_pieces(input, s - HEADER_SIZE, window->bytes(),
                                        observer.output_piece, memory, gate);
    } else {
        restoration = restore_in_place(input, output->bytes().subspan(HEADER_SIZE), gate);
    }
    if (restoration) {
        return Refusal{*restoration};
    }
    return Body{std::move(*output), header};
}

}  // namespace

Expected<ConvertedMap, Refusal> convert_map(const MapJob& job, const MemorySource& memory,
                                            const ConvertObserver& observer) {
    if (job.operation == Operation::compress) {
        Expected<Body, Refusal> body = compress_body(job, memory, observer);
        if (!body) {
            return body.error();
        }
        const HeaderBytes header = header_in_layout(body->header, job.layout);
        std::memcpy(body->image.data(), header.data(), HEADER_SIZE);
        const std::size_t output_size = body->image.size();
        return ConvertedMap{std::move(body->image), job.input.size(), output_size};
    }
    Expected<Body, Refusal> body = decompress_body(job, memory, observer);
    if (!body) {
        return body.error();
    }
    const auto output_size = static_cast<std::size_t>(uncompressed_size(body->header));
    if (observer.output_piece) {
        return ConvertedMap{std::nullopt, job.input.size(), output_size};
    }
    return ConvertedMap{std::move(body->image), job.input.size(), output_size};
}

}  // namespace mapcomp
