#include "core/restore.h"

// The block-by-block decoder and frame headers' window sizes.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/progress_gate.h"

namespace mapcomp {
namespace {

static_assert(LARGEST_BLOCK == ZSTD_BLOCKSIZE_MAX);

struct FreeDCtx {
    void operator()(ZSTD_DCtx* context) const { (void)ZSTD_freeDCtx(context); }
};

// How far back a frame's blocks may reach (its window, but never past what the frame or the body
// holds) and how much one of its blocks may restore.
struct FrameNeeds {
    std::size_t history = 0;
    std::size_t block = 0;
};

FrameNeeds needs_of(const ZSTD_FrameHeader& header, std::size_t body_size) {
    if (header.frameType != ZSTD_frame) {
        return {};
    }
    std::uint64_t history = std::min<std::uint64_t>(header.windowSize, body_size);
    if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
        history = std::min<std::uint64_t>(history, header.frameContentSize);
    }
    return {static_cast<std::size_t>(history), header.blockSizeMax};
}

// The most any frame in `input` needs, over the frames that can be told apart. Decoding stops at
// the first frame that cannot, so those after it never matter.
FrameNeeds needs_of_frames(std::span<const std::uint8_t> input, std::size_t body_size) {
    FrameNeeds most;
    while (!input.empty()) {
        ZSTD_FrameHeader header{};
        if (ZSTD_getFrameHeader(&header, input.data(), input.size()) != 0) {
            break;
        }
        const FrameNeeds needs = needs_of(header, body_size);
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

// Where the decoder writes: one region that takes the whole body, or two halves that take turns.
//
// zstd reads back into one earlier stretch of output besides the one it is writing (its "prefix"
// and "extDict"), and believes that stretch untouched. Each half holds a whole window and a
// block, so while one half fills, the other keeps the rest of the window intact. A frame's
// offsets can only reach data that is really there, as in one call.
class DecodeArea {
  public:
    DecodeArea(std::span<std::uint8_t> region, std::size_t half) : region_(region), half_(half) {}

    bool fits(const FrameNeeds& needs) const {
        return !in_halves() || needs.history + needs.block <= half_;
    }
    bool in_halves() const { return half_ < region_.size(); }

    // The room left at the cursor before the end of its half (or of the one region).
    std::span<std::uint8_t> room() { return region_.subspan(cursor_, start_ + half_ - cursor_); }
    std::size_t cursor() const { return cursor_; }
    std::span<const std::uint8_t> decoded_since(std::size_t from) const {
        return {region_.data() + from, cursor_ - from};
    }

    void advance(std::size_t made) { cursor_ += made; }

    // Goes on at the start of the other half, which must be no one's by now.
    void turn() {
        start_ = start_ == 0 ? half_ : 0;
        cursor_ = start_;
    }

  private:
    std::span<std::uint8_t> region_;
    std::size_t half_;
    std::size_t start_ = 0;   // where the half being filled begins
    std::size_t cursor_ = 0;  // where the next block goes
};

// What the block decoder made of a body. It is stricter than the one-shot call in a few places
// (a block over its frame's block size, a frame needing more room than planned), so when it
// reports an error the verdict is still open and the one-shot call has the last word.
enum class StreamVerdict { restored, refused, undecided };

// Decoding a body frame after frame, as ZSTD_decompress does into `body_size` bytes: restored
// only when every byte of input is used, the last frame is complete and exactly `body_size`
// bytes come out.
struct Decoding {
    Decoding(std::span<const std::uint8_t> input, std::size_t body_size)
        : context(ZSTD_createDCtx()), input(input), body_size(body_size) {}

    std::unique_ptr<ZSTD_DCtx, FreeDCtx> context;
    std::span<const std::uint8_t> input;
    std::size_t body_size;
    std::size_t produced = 0;  // body bytes decoded so far
    bool in_frame = false;
    std::size_t block = 0;  // the most one block of the current frame restores

    // True when the next step may write a block and the room left would not take it.
    bool needs_room(DecodeArea& area) { return in_frame && area.room().size() < block; }

    // One step: begins a frame, or decodes the next part of one (its header, a block) at the
    // area's cursor. Nothing while decoding goes on, the verdict once it cannot.
    std::optional<StreamVerdict> step(DecodeArea& area, ProgressGate& gate) {
        if (gate.stopping()) {
            return StreamVerdict::refused;  // the caller tells this from a body that is not good
        }
        if (!context) {
            return StreamVerdict::undecided;
        }
        if (!in_frame) {
            return begin_frame(area);
        }
        const std::size_t next = ZSTD_nextSrcSizeToDecompress(context.get());
        if (next == 0) {
            in_frame = false;
            return std::nullopt;
        }
        if (next > input.size()) {
            return StreamVerdict::refused;  // the frame is cut short
        }
        const std::span<std::uint8_t> room = area.room();
        const std::size_t made =
            ZSTD_decompressContinue(context.get(), room.data(), room.size(), input.data(), next);
        if (ZSTD_isError(made) != 0) {
            return StreamVerdict::undecided;
        }
        input = input.subspan(next);
        if (made > body_size - produced) {
            // More than the recorded size: the one-shot call has no room for it either.
            return StreamVerdict::refused;
        }
        produced += made;
        area.advance(made);
        gate.report(produced);
        return std::nullopt;
    }

  private:
    std::optional<StreamVerdict> begin_frame(const DecodeArea& area) {
        if (input.empty()) {
            return produced == body_size ? StreamVerdict::restored : StreamVerdict::refused;
        }
        ZSTD_FrameHeader header{};
        const std::size_t wanted = ZSTD_getFrameHeader(&header, input.data(), input.size());
        if (ZSTD_isError(wanted) == 0 && wanted > 0) {
            return StreamVerdict::refused;  // input ends inside a frame header
        }
        if (ZSTD_isError(wanted) != 0 || !area.fits(needs_of(header, body_size)) ||
            ZSTD_isError(ZSTD_decompressBegin(context.get())) != 0) {
            return StreamVerdict::undecided;
        }
        in_frame = true;
        block = header.blockSizeMax;
        return std::nullopt;
    }
};

bool one_shot_restores(std::span<const std::uint8_t> input, std::span<std::uint8_t> body) {
    return ZSTD_decompress(body.data(), body.size(), input.data(), input.size()) == body.size();
}

// The size of each half for these frames, or of the one region when halves would not save
// memory.
std::size_t half_size(const FrameNeeds& needs, std::size_t body_size, const RestoreSizes& sizes) {
    const std::size_t half =
        std::max(needs.history + needs.block, std::min(sizes.least_half, body_size));
    return half < body_size / 2 ? half : body_size;
}

// A stretch handed out and not back yet.
struct Lent {
    std::uint64_t serial;
    bool has_bytes;
};

}  // namespace

struct Restorer::State {
    State(const HeaderBytes& header, std::span<const std::uint8_t> input, std::size_t body_size,
          const MemorySource& memory, ProgressGate& gate, const RestoreSizes& sizes)
        : header(header),
          input(input),
          body_size(body_size),
          memory(memory),
          gate(gate),
          sizes(sizes),
          decoding(input, body_size) {}

    enum class Phase {
        header,     // the header goes first
        streaming,  // blocks into the decode area
        one_shot,   // the rest from the one-shot call's whole body
        done,
    };

    HeaderBytes header;
    std::span<const std::uint8_t> input;
    std::size_t body_size;
    const MemorySource& memory;
    ProgressGate& gate;
    RestoreSizes sizes;

    Phase phase = Phase::header;
    std::optional<RefusalKind> refusal;
    // Once streaming ends: where the image goes next (one_shot or done), after every stretch of
    // the area is back.
    std::optional<Phase> after_streaming;

    std::optional<ByteBuffer> area_memory;
    std::optional<DecodeArea> area;
    Decoding decoding;

    std::optional<ByteBuffer> whole_body;  // the one-shot call's output
    std::size_t handed = 0;                // body bytes handed out so far

    std::uint64_t last_serial = 0;
    std::array<std::optional<Lent>, 2> lent{};  // at most two out: the writer's and the newest

    void take_back(std::uint64_t serial);
    bool all_bytes_back() const;
    FullStretch lend(std::span<const std::uint8_t> bytes);
    std::optional<FullStretch> next();
    std::optional<FullStretch> next_streamed();
    std::optional<FullStretch> next_from_one_shot();
};

// A broken hand-off is a fault in the front end, never in a map: going on could decode over
// bytes that are being written, so it stops here.
void Restorer::State::take_back(std::uint64_t serial) {
    if (serial != 0) {
        bool found = false;
        for (std::optional<Lent>& slot : lent) {
            if (slot && slot->serial == serial) {
                slot.reset();
                found = true;
            }
        }
        if (!found) {
            std::abort();
        }
    }
    // What is still out may only be the newest stretch, which the decoder never reaches.
    for (const std::optional<Lent>& slot : lent) {
        if (slot && slot->serial != last_serial) {
            std::abort();
        }
    }
}

bool Restorer::State::all_bytes_back() const {
    return std::none_of(lent.begin(), lent.end(),
                        [](const std::optional<Lent>& slot) { return slot && slot->has_bytes; });
}

FullStretch Restorer::State::lend(std::span<const std::uint8_t> bytes) {
    ++last_serial;
    for (std::optional<Lent>& slot : lent) {
        if (!slot) {
            slot = Lent{last_serial, !bytes.empty()};
            return FullStretch(bytes, last_serial);
        }
    }
    std::abort();  // take_back leaves at most one out
}

std::optional<FullStretch> Restorer::State::next() {
    switch (phase) {
        case Phase::header:
            if (!area_memory) {
                refusal = RefusalKind::no_memory;
                phase = Phase::done;
                return std::nullopt;
            }
            phase = Phase::streaming;
            return lend(header);
        case Phase::streaming:
            return next_streamed();
        case Phase::one_shot:
            return next_from_one_shot();
        case Phase::done:
            break;
    }
    return std::nullopt;
}

// The next stretch of at least `sizes.stretch` bytes, or less where a half or the body ends.
std::optional<FullStretch> Restorer::State::next_streamed() {
    if (!after_streaming) {
        const std::size_t from = area->cursor();
        for (;;) {
            if (decoding.needs_room(*area) && area->in_halves()) {
                if (area->cursor() > from) {
                    return lend(area->decoded_since(from));
                }
                area->turn();
                return next_streamed();
            }
            const std::optional<StreamVerdict> verdict = decoding.step(*area, gate);
            if (verdict) {
                if (*verdict == StreamVerdict::undecided) {
                    after_streaming = Phase::one_shot;
                } else {
                    after_streaming = Phase::done;
                    if (*verdict == StreamVerdict::refused) {
                        refusal = RefusalKind::could_not_decompress;
                    }
                }
                break;
            }
            if (area->cursor() - from >= sizes.stretch) {
                return lend(area->decoded_since(from));
            }
        }
        if (area->cursor() > from) {
            return lend(area->decoded_since(from));
        }
    }
    // The writer may still hold the last stretch: a stretch of no bytes brings it back.
    if (!all_bytes_back()) {
        return lend({});
    }
    area.reset();
    area_memory.reset();
    phase = *after_streaming;
    if (phase == Phase::one_shot) {
        // The two decoders agree on what was handed out; the one-shot call needs the whole body
        // in memory, but only bodies made by hand come here.
        handed = decoding.produced;
        whole_body = memory.buffer(body_size);
        if (!whole_body) {
            refusal = RefusalKind::no_memory;
            phase = Phase::done;
        } else if (!one_shot_restores(input, whole_body->bytes())) {
            refusal = RefusalKind::could_not_decompress;
            phase = Phase::done;
        }
    }
    return next();
}

std::optional<FullStretch> Restorer::State::next_from_one_shot() {
    if (handed < body_size) {
        const std::size_t size = std::min(sizes.stretch, body_size - handed);
        const std::span<const std::uint8_t> bytes(whole_body->data() + handed, size);
        handed += size;
        return lend(bytes);
    }
    if (!all_bytes_back()) {
        return lend({});
    }
    gate.report(body_size);
    whole_body.reset();
    phase = Phase::done;
    return std::nullopt;
}

Restorer::Restorer(const HeaderBytes& header, std::span<const std::uint8_t> body,
                   std::size_t body_size, const MemorySource& memory, ProgressGate& gate,
                   const RestoreSizes& sizes)
    : state_(std::make_unique<State>(header, body, body_size, memory, gate, sizes)) {
    State& state = *state_;
    const std::size_t half = half_size(needs_of_frames(body, body_size), body_size, sizes);
    state.area_memory = memory.buffer(half < body_size ? 2 * half : body_size);
    if (state.area_memory) {
        state.area.emplace(state.area_memory->bytes(), half);
    }
}

Restorer::~Restorer() = default;

std::optional<FullStretch> Restorer::fill(EmptyStretch written) {
    state_->take_back(std::exchange(written.serial_, 0));
    return state_->next();
}

std::optional<RefusalKind> Restorer::refusal() const {
    return state_->refusal;
}

std::optional<RefusalKind> restore_whole(std::span<const std::uint8_t> input,
                                         std::span<std::uint8_t> body, ProgressGate& gate) {
    DecodeArea area(body, body.size());
    Decoding decoding(input, body.size());
    std::optional<StreamVerdict> verdict;
    while (!verdict) {
        verdict = decoding.step(area, gate);
    }
    if (*verdict == StreamVerdict::restored ||
        (*verdict == StreamVerdict::undecided && one_shot_restores(input, body))) {
        gate.report(body.size());
        return std::nullopt;
    }
    return RefusalKind::could_not_decompress;
}

}  // namespace mapcomp
