#include "core/restore.h"

// The block-by-block decoder and frame headers' window sizes.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>

#include "core/progress_gate.h"

namespace mapcomp {
namespace {

static_assert(LARGEST_BLOCK == ZSTD_BLOCKSIZE_MAX);
// A block's header: whether it is the last, its type and its size.
constexpr std::size_t BLOCK_HEADER_SIZE = 3;
// The window a body read in pieces goes through holds any block with its header, and any frame
// header.
static_assert(READ_WINDOW >= LARGEST_BLOCK + BLOCK_HEADER_SIZE &&
              READ_WINDOW >= ZSTD_FRAMEHEADERSIZE_MAX);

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

// The compressed body as the decoder takes it: held in memory, or read in pieces through a
// window that holds a block at least. A piece that cannot be read is remembered, and the
// decoding stops there.
class BodyInput {
  public:
    explicit BodyInput(std::span<const std::uint8_t> whole) : whole_(whole), size_(whole.size()) {}
    BodyInput(const BodyReader& reader, ByteBuffer window)
        : reader_(&reader), window_(std::move(window)), size_(reader.size) {}

    std::uint64_t size() const { return size_; }
    std::uint64_t left() const { return size_ - at_; }
    // The most next() gives at once.
    std::uint64_t most_at_once() const { return reader_ ? window_->size() : size_; }
    bool failed() const { return failed_; }

    // The next `size` bytes, at most left() and a block with its header; nothing when they could
    // not be read.
    std::optional<std::span<const std::uint8_t>> next(std::size_t size) {
        if (!reader_) {
            return whole_.subspan(static_cast<std::size_t>(at_), size);
        }
        if (at_ < window_at_ || at_ + size > window_at_ + window_size_) {
            refill();
        }
        if (failed_) {
            return std::nullopt;
        }
        return window_->bytes().subspan(static_cast<std::size_t>(at_ - window_at_), size);
    }
    void skip(std::uint64_t size) { at_ += size; }

    // Bytes anywhere in the body, for a look ahead that moves nothing.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
        if (!reader_) {
            std::copy_n(whole_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(),
                        into.begin());
            return true;
        }
        failed_ = failed_ || !reader_->read(offset, into);
        return !failed_;
    }

    // The whole body at once, for the one-shot call: in memory already, or read again into
    // `room`, which holds it.
    std::optional<std::span<const std::uint8_t>> whole(std::optional<ByteBuffer>& room,
                                                       const MemorySource& memory) {
        if (!reader_) {
            return whole_;
        }
        room = memory.buffer(static_cast<std::size_t>(size_));
        if (!room || !read_at(0, room->bytes())) {
            return std::nullopt;
        }
        return room->bytes();
    }

  private:
    // Keeps what is left of the window from the cursor on, and reads on from there.
    void refill() {
        const std::uint64_t window_end = window_at_ + window_size_;
        const std::size_t kept =
            at_ >= window_at_ && at_ < window_end ? static_cast<std::size_t>(window_end - at_) : 0;
        std::copy_n(window_->data() + (window_size_ - kept), kept, window_->data());
        const auto more = static_cast<std::size_t>(
            std::min<std::uint64_t>(window_->size() - kept, size_ - (at_ + kept)));
        window_at_ = at_;
        window_size_ = kept;
        if (read_at(at_ + kept, window_->bytes().subspan(kept, more))) {
            window_size_ += more;
        }
    }

    std::span<const std::uint8_t> whole_;
    const BodyReader* reader_ = nullptr;
    std::optional<ByteBuffer> window_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;         // where decoding is in the body
    std::uint64_t window_at_ = 0;  // which bytes of the body the window holds
    std::size_t window_size_ = 0;
    bool failed_ = false;
};

// Where the frame at `at` ends, found from its header and its blocks' headers alone; nothing
// when it cannot be told (a frame the decoder will stop at, or a read that failed).
std::optional<std::uint64_t> end_of_frame(BodyInput& input, std::uint64_t at,
                                          const ZSTD_FrameHeader& header) {
    if (header.frameType == ZSTD_skippableFrame) {
        return at + header.headerSize + header.frameContentSize;
    }
    at += header.headerSize;
    for (;;) {
        std::uint8_t bytes[BLOCK_HEADER_SIZE];
        if (at > input.size() || input.size() - at < sizeof bytes || !input.read_at(at, bytes)) {
            return std::nullopt;
        }
        const std::uint32_t block_header =
            bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16);
        const std::uint32_t type = (block_header >> 1) & 3;
        if (type == 3) {  // reserved
            return std::nullopt;
        }
        at += sizeof bytes + (type == 1 ? 1 : block_header >> 3);  // an RLE block holds one byte
        if ((block_header & 1) != 0) {
            return at + (header.checksumFlag != 0 ? 4 : 0);
        }
    }
}

// The most any frame in the body needs, over the frames that can be told apart; only their
// headers and their blocks' headers are read. Decoding stops at the first frame that cannot be
// told apart, so those after it never matter; a frame found here that the decoder does not
// expect still only goes to the one-shot call.
FrameNeeds needs_of_frames(BodyInput& input, std::size_t body_size) {
    FrameNeeds most;
    std::uint64_t at = 0;
    while (at < input.size()) {
        std::uint8_t bytes[ZSTD_FRAMEHEADERSIZE_MAX];
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, input.size() - at));
        ZSTD_FrameHeader header{};
        if (!input.read_at(at, {bytes, size}) || ZSTD_getFrameHeader(&header, bytes, size) != 0) {
            break;
        }
        const FrameNeeds needs = needs_of(header, body_size);
        most.history = std::max(most.history, needs.history);
        most.block = std::max(most.block, needs.block);
        const std::optional<std::uint64_t> end = end_of_frame(input, at, header);
        if (!end) {
            break;
        }
        at = *end;
    }
    return most;
}

// Where the decoder writes: one region that takes the whole body, or two halves, 0 and 1, that
// take turns.
//
// zstd reads back into one earlier stretch of output besides the one it is writing (its "prefix"
// and "extDict"), and believes that stretch untouched. Each half holds a whole window and a
// block, so while one half fills, the other keeps the rest of the window intact. A frame's
// offsets can only reach data that is really there, as in one call.
//
// The one stretch out (HandOff) is the newest, handed over from the half being filled, so the
// cursor never reaches it: within that half it lies behind the cursor, and by the time the
// other half is filled again it is back.
class DecodeArea {
  public:
    // Halves of `half` bytes each in memory of its own, or one region of `half` bytes.
    DecodeArea(ByteBuffer memory, std::size_t half)
        : memory_(std::move(memory)), region_(memory_->bytes()), half_(half) {}
    // One region the caller owns: the whole body.
    explicit DecodeArea(std::span<std::uint8_t> region) : region_(region), half_(region.size()) {}

    bool fits(const FrameNeeds& needs) const {
        return !in_halves() || needs.history + needs.block <= half_;
    }
    bool in_halves() const { return half_ < region_.size(); }

    // The room left at the cursor before the end of its half (or of the one region).
    std::span<std::uint8_t> room() { return region_.subspan(cursor_, start() + half_ - cursor_); }
    void advance(std::size_t made) { cursor_ += made; }

    // What was decoded since the last stretch was made.
    std::size_t waiting() const { return cursor_ - stretch_start_; }
    std::span<const std::uint8_t> next_stretch() {
        const std::span<const std::uint8_t> bytes(region_.data() + stretch_start_, waiting());
        stretch_start_ = cursor_;
        return bytes;
    }

    // Goes on at the start of the other half, once its bytes are all made into stretches.
    void turn() {
        filling_ = 1 - filling_;
        cursor_ = start();
        stretch_start_ = cursor_;
    }

  private:
    std::size_t start() const { return filling_ * half_; }

    std::optional<ByteBuffer> memory_;
    std::span<std::uint8_t> region_;
    std::size_t half_;
    std::size_t filling_ = 0;  // the half being filled: 0 or 1
    std::size_t cursor_ = 0;   // where the next block goes
    std::size_t stretch_start_ = 0;
};

// What the block decoder made of a body. It is stricter than the one-shot call in a few places
// (a block over its frame's block size, a frame needing more room than planned), so when it
// reports an error the verdict is still open and the one-shot call has the last word.
// A piece of the body that could not be read ends it as unread.
enum class StreamVerdict { restored, refused, undecided, unread };

// Decoding a body frame after frame, as ZSTD_decompress does into `body_size` bytes: restored
// only when every byte of input is used, the last frame is complete and exactly `body_size`
// bytes come out.
struct Decoding {
    Decoding(BodyInput& input, std::size_t body_size)
        : context(ZSTD_createDCtx()), input(input), body_size(body_size) {}

    std::unique_ptr<ZSTD_DCtx, FreeDCtx> context;
    BodyInput& input;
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
        if (next > input.left()) {
            return StreamVerdict::refused;  // the frame is cut short
        }
        if (next > input.most_at_once()) {
            return StreamVerdict::undecided;  // a block over any block size: the one-shot call's
        }
        const std::optional<std::span<const std::uint8_t>> piece = input.next(next);
        if (!piece) {
            return StreamVerdict::unread;
        }
        const std::span<std::uint8_t> room = area.room();
        const std::size_t made =
            ZSTD_decompressContinue(context.get(), room.data(), room.size(), piece->data(), next);
        if (ZSTD_isError(made) != 0) {
            return StreamVerdict::undecided;
        }
        input.skip(next);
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
        if (input.left() == 0) {
            return produced == body_size ? StreamVerdict::restored : StreamVerdict::refused;
        }
        const std::optional<std::span<const std::uint8_t>> start =
            input.next(static_cast<std::size_t>(
                std::min<std::uint64_t>(ZSTD_FRAMEHEADERSIZE_MAX, input.left())));
        if (!start) {
            return StreamVerdict::unread;
        }
        ZSTD_FrameHeader header{};
        const std::size_t wanted = ZSTD_getFrameHeader(&header, start->data(), start->size());
        if (ZSTD_isError(wanted) == 0 && wanted > 0) {
            return StreamVerdict::refused;  // input ends inside a frame header
        }
        if (ZSTD_isError(wanted) == 0 && header.frameType == ZSTD_skippableFrame) {
            // Passed over whole, as the one-shot call does, however large: one cut short ends
            // the body.
            const std::uint64_t size = header.headerSize + header.frameContentSize;
            if (size > input.left()) {
                return StreamVerdict::refused;
            }
            input.skip(size);
            return std::nullopt;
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

// A fault in the front end's hand-off ends the restore: nothing more is decoded or handed over.
constexpr RefusalKind BROKEN_HAND_OFF = RefusalKind::could_not_decompress;

// Decodes into the area, handing over a stretch each time one holds `sizes.stretch` bytes, or
// its half or the body ends. Nothing when the hand-off broke.
std::optional<StreamVerdict> stream(Decoding& decoding, DecodeArea& area, HandOff& hand_off,
                                    ProgressGate& gate, const RestoreSizes& sizes) {
    for (;;) {
        if (decoding.needs_room(area) && area.in_halves()) {
            if (area.waiting() > 0 && !hand_off.exchange(area.next_stretch())) {
                return std::nullopt;
            }
            area.turn();
        }
        const std::optional<StreamVerdict> verdict = decoding.step(area, gate);
        if (verdict || area.waiting() >= sizes.stretch) {
            if (area.waiting() > 0 && !hand_off.exchange(area.next_stretch())) {
                return std::nullopt;
            }
        }
        if (verdict) {
            return verdict;
        }
    }
}

// The body from `handed` on, from the one-shot call's output: the two decoders agree on what was
// handed over already. The one-shot call needs the whole body in memory, but only bodies made
// by hand come here.
std::optional<RefusalKind> finish_one_shot(BodyInput& input, std::size_t handed,
                                           std::size_t body_size, const MemorySource& memory,
                                           HandOff& hand_off, ProgressGate& gate,
                                           const RestoreSizes& sizes) {
    std::optional<ByteBuffer> whole_body = memory.buffer(body_size);
    if (!whole_body) {
        return RefusalKind::no_memory;
    }
    std::optional<ByteBuffer> read_again;
    const std::optional<std::span<const std::uint8_t>> whole_input =
        input.whole(read_again, memory);
    if (!whole_input) {
        return input.failed() ? RefusalKind::cannot_read : RefusalKind::no_memory;
    }
    if (!one_shot_restores(*whole_input, whole_body->bytes())) {
        return RefusalKind::could_not_decompress;
    }
    while (handed < body_size) {
        const std::size_t size = std::min(sizes.stretch, body_size - handed);
        if (!hand_off.exchange({whole_body->data() + handed, size})) {
            return BROKEN_HAND_OFF;
        }
        handed += size;
    }
    if (!hand_off.take_back_all()) {
        return BROKEN_HAND_OFF;
    }
    gate.report(body_size);
    return std::nullopt;
}

}  // namespace

bool HandOff::exchange(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* newest = bytes.empty() ? nullptr : bytes.data();
    const Stretch back = sink_(Stretch(bytes));
    const std::uint8_t* returned = back.bytes_.empty() ? nullptr : back.bytes_.data();
    if (returned == out_) {
        out_ = newest;  // the one before is back (or none was out, and none came)
        return true;
    }
    // Written at once: what was just handed over is back, and nothing else was out.
    return out_ == nullptr && returned == newest;
}

namespace {

std::optional<RefusalKind> restore_from(BodyInput& body, const HeaderBytes& header,
                                        std::size_t body_size, const MemorySource& memory,
                                        ProgressGate& gate, const StretchSink& sink,
                                        const RestoreSizes& sizes) {
    const FrameNeeds needs = needs_of_frames(body, body_size);
    if (body.failed()) {
        return RefusalKind::cannot_read;
    }
    const std::size_t half = half_size(needs, body_size, sizes);
    std::optional<ByteBuffer> area_memory = memory.buffer(half < body_size ? 2 * half : body_size);
    if (!area_memory) {
        return RefusalKind::no_memory;
    }
    HandOff hand_off(sink);
    if (!hand_off.exchange(header)) {
        return BROKEN_HAND_OFF;
    }
    Decoding decoding(body, body_size);
    std::optional<StreamVerdict> verdict;
    {
        DecodeArea area(std::move(*area_memory), half);
        verdict = stream(decoding, area, hand_off, gate, sizes);
        // The writer may still hold the last stretch: it comes back before the area goes.
        if (!verdict || !hand_off.take_back_all()) {
            return BROKEN_HAND_OFF;
        }
    }
    switch (*verdict) {
        case StreamVerdict::restored:
            return std::nullopt;
        case StreamVerdict::refused:
            return RefusalKind::could_not_decompress;
        case StreamVerdict::unread:
            return RefusalKind::cannot_read;
        case StreamVerdict::undecided:
            break;
    }
    return finish_one_shot(body, decoding.produced, body_size, memory, hand_off, gate, sizes);
}

}  // namespace

std::optional<RefusalKind> restore_in_stretches(const HeaderBytes& header,
                                                std::span<const std::uint8_t> body,
                                                std::size_t body_size, const MemorySource& memory,
                                                ProgressGate& gate, const StretchSink& sink,
                                                const RestoreSizes& sizes) {
    BodyInput input(body);
    return restore_from(input, header, body_size, memory, gate, sink, sizes);
}

std::optional<RefusalKind> restore_in_stretches(const HeaderBytes& header, const BodyReader& body,
                                                std::size_t body_size, const MemorySource& memory,
                                                ProgressGate& gate, const StretchSink& sink,
                                                const RestoreSizes& sizes) {
    std::optional<ByteBuffer> window = memory.buffer(READ_WINDOW);
    if (!window) {
        return RefusalKind::no_memory;
    }
    BodyInput input(body, std::move(*window));
    return restore_from(input, header, body_size, memory, gate, sink, sizes);
}

std::optional<RefusalKind> restore_whole(std::span<const std::uint8_t> input,
                                         std::span<std::uint8_t> body, ProgressGate& gate) {
    DecodeArea area(body);
    BodyInput whole(input);
    Decoding decoding(whole, body.size());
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
