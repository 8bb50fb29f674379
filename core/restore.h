#pragma once

// Restoring a compressed body exactly as ZSTD_decompress would, block by block, so that a front
// end can write the output while the rest is still being decoded, in memory bounded by the
// frames' windows rather than by the body.
//
// The image (the header, then the body) goes to the front end in order, as stretches of the
// decode area, through one exchange: the restorer hands over the newest stretch and takes back
// the one it handed over before, once the writer is done with it.
//
//     restore_in_stretches(header, body, body_size, memory, gate, [&](Stretch newest) {
//         return writer.take(std::move(newest));  // gives back the stretch taken before
//     });
//
// So while decoding goes on, only the newest stretch is out, and the decoder never writes where
// it lies (HandOff keeps that). A writer on another thread writes the newest while the next one
// is decoded (tool/stretch_writer.h); a writer that writes at once gives back what it was given.
// A stretch of no bytes goes through like any other: it is how the restorer takes the last one
// back. When restoring returns, every stretch is back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "core/byte_buffer.h"
#include "core/map_check.h"
#include "core/read_rules.h"
#include "header/cache_header.h"

namespace mapcomp {

class ProgressGate;

// The most one zstd block restores.
inline constexpr std::size_t LARGEST_BLOCK = std::size_t{128} << 10;

// Every size the restoring works with. The product uses RESTORE_SIZES; the fuzzers pass small
// ones, so that bodies of a few KiB already make the halves take turns.
struct RestoreSizes {
    // A stretch is handed over once this much is restored, so that writing starts early. A
    // stretch holds at most this much plus one block.
    std::size_t stretch;
    // The least each half of the decode area holds (it holds at least a window and a block), so
    // that the disk gets writes of a useful size.
    std::size_t least_half;
};

inline constexpr RestoreSizes RESTORE_SIZES{std::size_t{1} << 20, std::size_t{4} << 20};

// How much of a body read in pieces is read at a time.
inline constexpr std::size_t READ_WINDOW = std::size_t{1} << 20;

constexpr std::size_t largest_stretch(const RestoreSizes& sizes) {
    return sizes.stretch + LARGEST_BLOCK;
}

// Restored bytes lent to the writer: whoever holds the stretch may read them, and nothing
// writes over them until it is given back. Only the restorer makes one that holds bytes; one
// made here is a blank, which stands for no stretch at all (what a writer that holds none gives
// back).
class Stretch {
  public:
    Stretch() = default;
    Stretch(Stretch&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
    Stretch& operator=(Stretch&& other) noexcept {
        bytes_ = std::exchange(other.bytes_, {});
        return *this;
    }
    Stretch(const Stretch&) = delete;
    Stretch& operator=(const Stretch&) = delete;

    // The next bytes of the image; none for a blank or for the restorer asking for the last one
    // back.
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    friend class HandOff;
    explicit Stretch(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::span<const std::uint8_t> bytes_;
};

// The writer's side: takes ownership of the newest stretch and gives back the one it took
// before, once that is written, or a blank when it holds none.
using StretchSink = std::function<Stretch(Stretch newest)>;

// The restorer's side of the exchange. Its invariant: at most one stretch is out, the newest.
// The decoder hands a stretch over only through exchange(), and goes on decoding only while it
// holds.
class HandOff {
  public:
    explicit HandOff(const StretchSink& sink) : sink_(sink) {}

    // Hands `bytes` over and takes back the stretch handed over before. False when the writer
    // keeps more than the newest (a fault in the front end, never in a map): the restorer then
    // stops, so that it never decodes over a stretch that is still out.
    [[nodiscard]] bool exchange(std::span<const std::uint8_t> bytes);

    // Takes back the stretch still out, by handing over one of no bytes.
    [[nodiscard]] bool take_back_all() { return exchange({}); }

  private:
    const StretchSink& sink_;
    const std::uint8_t* out_ = nullptr;  // where the one stretch out begins; null when none is
};

// Restores `body`, which the header records as `body_size` bytes once restored, behind
// `header`, through `sink`: the refusal, or nothing when the image came out whole. The decode
// area is had from `memory` before anything is handed over (no_memory when it cannot be). A
// refused body may have come out in part.
std::optional<RefusalKind> restore_in_stretches(const HeaderBytes& header,
                                                std::span<const std::uint8_t> body,
                                                std::size_t body_size, const MemorySource& memory,
                                                ProgressGate& gate, const StretchSink& sink,
                                                const RestoreSizes& sizes = RESTORE_SIZES);

// The same, with the body left where it is and read in pieces through a window of READ_WINDOW
// bytes as the decoder needs them: its frames' headers and blocks' headers first, to size the
// decode area, then the frames in order. A body only the one-shot decoder takes is read again
// whole. A piece that cannot be read ends the restore as cannot_read.
std::optional<RefusalKind> restore_in_stretches(const HeaderBytes& header, const BodyReader& body,
                                                std::size_t body_size, const MemorySource& memory,
                                                ProgressGate& gate, const StretchSink& sink,
                                                const RestoreSizes& sizes = RESTORE_SIZES);

// Restores `input` into `body`, which is exactly the size the header records: the refusal, or
// nothing when the body came out whole.
std::optional<RefusalKind> restore_whole(std::span<const std::uint8_t> input,
                                         std::span<std::uint8_t> body, ProgressGate& gate);

}  // namespace mapcomp
