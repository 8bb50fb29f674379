#include "core/restore.h"

// The block-by-block decoder and frame headers' window sizes.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>

namespace mapcomp {

void PieceOutput::give(std::span<const std::uint8_t> piece) {
    observer_.output_piece(piece);
    ++given_;
}

void PieceOutput::await(std::size_t count) {
    if (count > awaited_ && observer_.await_pieces) {
        observer_.await_pieces(count);
    }
    awaited_ = std::max(awaited_, count);
}

namespace {

struct FreeDCtx {
    void operator()(ZSTD_DCtx* context) const { (void)ZSTD_freeDCtx(context); }
};

// How far back a frame's blocks may reach (its window, but never past what the frame or the body
// holds) and how much one of its blocks may restore.
struct FrameNeeds {
    std::size_t history = 0;
    std::size_t block = 0;
};

FrameNeeds needs_of(const ZSTD_FrameHeader& header, std::size_t capacity) {
    if (header.frameType != ZSTD_frame) {
        return {};
    }
    std::uint64_t history = std::min<std::uint64_t>(header.windowSize, capacity);
    if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
        history = std::min<std::uint64_t>(history, header.frameContentSize);
    }
    return {static_cast<std::size_t>(history), header.blockSizeMax};
}

// The most any frame in `input` needs, over the frames that can be told apart. Decoding stops at
// the first frame that cannot, so those after it never matter.
FrameNeeds needs_of_frames(std::span<const std::uint8_t> input, std::size_t capacity) {
    FrameNeeds most;
    while (!input.empty()) {
        ZSTD_FrameHeader header{};
        if (ZSTD_getFrameHeader(&header, input.data(), input.size()) != 0) {
            break;
        }
        const FrameNeeds needs = needs_of(header, capacity);
        most.history = std::max(most.history, needs.history);
        most.block = std::max(most.block, needs.block);
        const std::size_t size = ZSTD_findFrameCompressedSize(input.data(), input.size());
        if (ZSTD_isError(size) != 0) {
            break;
        }
        input = input.subspan(size);
    }
    return most;
}

#if defined(MAPCOMP_SMALL_DECODE_AREA)
// Fuzzing builds: bodies of a few KiB already take turns between small halves.
constexpr std::size_t PIECE_STEP = std::size_t{4} << 10;
constexpr std::size_t HALF_FLOOR = std::size_t{16} << 10;
#else
// A piece is handed out once this much is decoded, so that writing starts early.
constexpr std::size_t PIECE_STEP = std::size_t{1} << 20;
// The least a half holds, so that the disk gets writes of a useful size.
constexpr std::size_t HALF_FLOOR = OUTPUT_PIECE_SIZE;
#endif
static_assert(PIECE_STEP + ZSTD_BLOCKSIZE_MAX <= OUTPUT_PIECE_SIZE);

// Where the decoder writes. Either one region takes the whole body, or two halves take turns.
//
// zstd reads back into one earlier stretch of output besides the one it is writing (its "prefix"
// and "extDict"), and believes that stretch untouched. Each half holds a whole window and a
// block, so while one half fills, the other keeps the rest of the window intact, and the pieces
// given from it are written meanwhile. Before a half is filled again, the front end must be done
// with its pieces. A frame's offsets can only reach data that is really there, as in one call.
class DecodeArea {
  public:
    // `half` is the region's size when there is one region; `out` is null only then, when the
    // region is the image itself and nothing is handed out.
    DecodeArea(std::span<std::uint8_t> region, std::size_t half, PieceOutput* out)
        : region_(region), half_(half), out_(out) {}

    bool fits(const FrameNeeds& needs) const {
        return !in_halves() || needs.history + needs.block <= half_;
    }

    // Where the next block goes, given that it restores at most `block` bytes.
    std::span<std::uint8_t> room(std::size_t block) {
        if (in_halves() && start_ + half_ - cursor_ < block) {
            turn();
        }
        return region_.subspan(cursor_, start_ + half_ - cursor_);
    }

    void advance(std::size_t made) {
        cursor_ += made;
        if (cursor_ - given_from_ >= PIECE_STEP) {
            give_decoded();
        }
    }

    // Hands out what is decoded and not yet given.
    void give_decoded() {
        if (out_ != nullptr && cursor_ > given_from_) {
            out_->give({region_.data() + given_from_, cursor_ - given_from_});
        }
        given_from_ = cursor_;
    }

  private:
    bool in_halves() const { return half_ < region_.size(); }

    // Halves only ever serve pieces, so there is always an output to wait for.
    void turn() {
        give_decoded();
        const std::size_t leaving = start_ == 0 ? 0 : 1;
        pieces_when_left_[leaving] = out_->given();
        const std::size_t entering = 1 - leaving;
        out_->await(pieces_when_left_[entering]);
        start_ = entering * half_;
        cursor_ = start_;
        given_from_ = start_;
    }

    std::span<std::uint8_t> region_;
    std::size_t half_;
    PieceOutput* out_;
    std::size_t start_ = 0;                          // where the half being filled begins
    std::size_t cursor_ = 0;                         // where the next block goes
    std::size_t given_from_ = 0;                     // the first decoded byte not handed out yet
    std::array<std::size_t, 2> pieces_when_left_{};  // pieces given when each half was last left
};

// What the block decoder made of a body. It is stricter than the one-shot call in a few places
// (a block over its frame's block size, a frame needing more room than planned), so when it
// reports an error the verdict is still open and the one-shot call has the last word.
enum class StreamVerdict { restored, refused, undecided };

struct StreamOutcome {
    StreamVerdict verdict;
    std::size_t produced;  // body bytes decoded (and, in pieces, handed out) before it stopped
};

// Decodes one frame's blocks, the header included, after `produced` bytes of the body.
StreamOutcome decode_frame(ZSTD_DCtx* context, std::span<const std::uint8_t>& input,
                           std::size_t block, std::size_t capacity, std::size_t produced,
                           DecodeArea& area, ProgressGate& gate) {
    for (;;) {
        const std::size_t next = ZSTD_nextSrcSizeToDecompress(context);
        if (next == 0) {
            return {StreamVerdict::restored, produced};
        }
        if (next > input.size()) {
            return {StreamVerdict::refused, produced};  // the frame is cut short
        }
        const std::span<std::uint8_t> room = area.room(block);
        const std::size_t made =
            ZSTD_decompressContinue(context, room.data(), room.size(), input.data(), next);
        if (ZSTD_isError(made) != 0) {
            return {StreamVerdict::undecided, produced};
        }
        input = input.subspan(next);
        if (made > capacity - produced) {
            // More than the recorded size: the one-shot call has no room for it either.
            return {StreamVerdict::refused, produced};
        }
        produced += made;
        area.advance(made);
        gate.report(produced);
    }
}

// Decodes `input`, frame after frame, as ZSTD_decompress does into `capacity` bytes: restored
// only when every byte of input is used, the last frame is complete and exactly `capacity` bytes
// come out. Stops at the first sign of another verdict, having handed out all it decoded.
StreamOutcome stream_frames(std::span<const std::uint8_t> input, std::size_t capacity,
                            DecodeArea& area, ProgressGate& gate) {
    const std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
    // "restored" while every frame so far came out whole; the size is checked at the end.
    StreamOutcome outcome{context ? StreamVerdict::restored : StreamVerdict::undecided, 0};
    while (outcome.verdict == StreamVerdict::restored && !input.empty()) {
        ZSTD_FrameHeader header{};
        const std::size_t wanted = ZSTD_getFrameHeader(&header, input.data(), input.size());
        if (ZSTD_isError(wanted) == 0 && wanted > 0) {
            outcome.verdict = StreamVerdict::refused;  // input ends inside a frame header
        } else if (ZSTD_isError(wanted) != 0 || !area.fits(needs_of(header, capacity)) ||
                   ZSTD_isError(ZSTD_decompressBegin(context.get())) != 0) {
            outcome.verdict = StreamVerdict::undecided;
        } else {
            outcome = decode_frame(context.get(), input, header.blockSizeMax, capacity,
                                   outcome.produced, area, gate);
        }
    }
    area.give_decoded();
    if (outcome.verdict == StreamVerdict::restored && outcome.produced != capacity) {
        outcome.verdict = StreamVerdict::refused;
    }
    return outcome;
}

bool one_shot_restores(std::span<const std::uint8_t> input, std::span<std::uint8_t> body) {
    return ZSTD_decompress(body.data(), body.size(), input.data(), input.size()) == body.size();
}

// The output of a body the blocks turned down but the one-shot call restores, after the `given`
// bytes already handed out (the two decoders agree on those). Needs the whole body in memory, as
// the one-shot call does; such bodies are made by hand, never by this tool.
Restoration finish_in_one_shot(std::span<const std::uint8_t> input, std::size_t capacity,
                               std::size_t given, PieceOutput& out, const MemorySource& memory) {
    std::optional<ByteBuffer> body = memory.buffer(capacity);
    if (!body) {
        return RefusalKind::no_memory;
    }
    if (!one_shot_restores(input, body->bytes())) {
        return RefusalKind::could_not_decompress;
    }
    for (std::size_t at = given; at < capacity; at += OUTPUT_PIECE_SIZE) {
        out.give({body->data() + at, std::min(OUTPUT_PIECE_SIZE, capacity - at)});
    }
    out.settle();
    return std::nullopt;
}

// The size of each half for these frames, or of the one region when halves would not save
// memory.
std::size_t half_size(const FrameNeeds& needs, std::size_t capacity) {
    const std::size_t half = std::max(needs.history + needs.block, std::min(HALF_FLOOR, capacity));
    return half < capacity / 2 ? half : capacity;
}

// Streams the body through an area sized for its frames; the area is freed on return, once the
// front end is done with it.
std::optional<StreamOutcome> stream_in_pieces(std::span<const std::uint8_t> input,
                                              std::size_t capacity, PieceOutput& out,
                                              const MemorySource& memory, ProgressGate& gate) {
    const std::size_t half = half_size(needs_of_frames(input, capacity), capacity);
    const std::size_t size = half < capacity ? 2 * half : capacity;
    std::optional<ByteBuffer> buffer = memory.buffer(size);
    if (!buffer) {
        return std::nullopt;
    }
    DecodeArea area(buffer->bytes(), half, &out);
    const StreamOutcome outcome = stream_frames(input, capacity, area, gate);
    out.settle();
    return outcome;
}

}  // namespace

Restoration restore_whole(std::span<const std::uint8_t> input, std::span<std::uint8_t> body,
                          ProgressGate& gate) {
    DecodeArea area(body, body.size(), nullptr);
    const StreamVerdict verdict = stream_frames(input, body.size(), area, gate).verdict;
    if (verdict == StreamVerdict::restored ||
        (verdict == StreamVerdict::undecided && one_shot_restores(input, body))) {
        gate.report(body.size());
        return std::nullopt;
    }
    return RefusalKind::could_not_decompress;
}

Restoration restore_in_pieces(std::span<const std::uint8_t> input, std::size_t capacity,
                              PieceOutput& out, const MemorySource& memory, ProgressGate& gate) {
    const std::optional<StreamOutcome> streamed =
        stream_in_pieces(input, capacity, out, memory, gate);
    if (!streamed) {
        return RefusalKind::no_memory;
    }
    if (streamed->verdict == StreamVerdict::refused) {
        return RefusalKind::could_not_decompress;
    }
    if (streamed->verdict == StreamVerdict::undecided) {
        const Restoration finished =
            finish_in_one_shot(input, capacity, streamed->produced, out, memory);
        if (finished) {
            return finished;
        }
        gate.report(capacity);
    }
    return std::nullopt;
}

}  // namespace mapcomp
