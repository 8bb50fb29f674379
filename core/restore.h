#pragma once

// Restoring a compressed body exactly as ZSTD_decompress would, block by block, so that a front
// end can write the output while the rest is still being decoded, in memory bounded by the
// frames' windows rather than by the body.
//
// A Restorer has no file and no thread, so any front end can drive it: the command line does
// through convert_map (ConvertObserver::write, core/convert.h), and a front end may drive it
// directly, like this:
//
//     Restorer restorer(header, body, body_size, memory, gate);
//     EmptyStretch empty;  // a blank to begin with
//     while (std::optional<FullStretch> full = restorer.fill(std::move(empty))) {
//         empty = write(std::move(*full));  // gives back a stretch the writer is done with
//     }
//     std::optional<RefusalKind> refusal = restorer.refusal();
//
// The image (the header, then the body) comes out in order, as stretches of the decode area.
// Each stretch has one owner at a time, and its type says which: a FullStretch holds restored
// bytes and belongs to the writer until the writer gives it back as an EmptyStretch; only then
// may the decoder write over those bytes. A writer may keep the stretch it was given last while
// the next one fills (a writer on another thread gives back the one before), never more: the
// restorer stops the process rather than decode into bytes still being written. A stretch of no
// bytes goes through like any other: it is how the restorer gets the last one back. When fill()
// gives nothing, every stretch it handed out is back, so the restorer may go.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/byte_buffer.h"
#include "core/map_check.h"
#include "header/cache_header.h"

namespace mapcomp {

class ProgressGate;

// The most one zstd block restores.
inline constexpr std::size_t LARGEST_BLOCK = std::size_t{128} << 10;

// Every size the restoring works with. The product uses RESTORE_SIZES; the fuzzers pass small
// ones, so that bodies of a few KiB already make the halves take turns.
struct RestoreSizes {
    // A stretch is handed out once this much is restored, so that writing starts early. A stretch
    // holds at most this much plus one block.
    std::size_t stretch;
    // The least each half of the decode area holds (it holds at least a window and a block), so
    // that the disk gets writes of a useful size.
    std::size_t least_half;
};

inline constexpr RestoreSizes RESTORE_SIZES{std::size_t{1} << 20, std::size_t{4} << 20};

constexpr std::size_t largest_stretch(const RestoreSizes& sizes) {
    return sizes.stretch + LARGEST_BLOCK;
}

class Restorer;

// A stretch the writer is done with, given back to the restorer; or a blank, which stands for
// no stretch at all (what a writer that holds nothing yet gives back).
class EmptyStretch {
  public:
    EmptyStretch() = default;
    EmptyStretch(EmptyStretch&& other) noexcept : serial_(std::exchange(other.serial_, 0)) {}
    EmptyStretch& operator=(EmptyStretch&& other) noexcept {
        serial_ = std::exchange(other.serial_, 0);
        return *this;
    }
    EmptyStretch(const EmptyStretch&) = delete;
    EmptyStretch& operator=(const EmptyStretch&) = delete;

  private:
    friend class FullStretch;
    friend class Restorer;
    explicit EmptyStretch(std::uint64_t serial) : serial_(serial) {}

    std::uint64_t serial_ = 0;  // which stretch it was; 0 for a blank
};

// Restored bytes on their way to the writer. Nothing writes over them until the writer gives
// them back with written().
class FullStretch {
  public:
    FullStretch(FullStretch&& other) noexcept
        : bytes_(std::exchange(other.bytes_, {})), serial_(std::exchange(other.serial_, 0)) {}
    FullStretch& operator=(FullStretch&& other) noexcept {
        bytes_ = std::exchange(other.bytes_, {});
        serial_ = std::exchange(other.serial_, 0);
        return *this;
    }
    FullStretch(const FullStretch&) = delete;
    FullStretch& operator=(const FullStretch&) = delete;

    // The next bytes of the image; may be none (the restorer asking for the last one back).
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // Once the bytes are written, or are no longer wanted: the stretch goes back.
    EmptyStretch written() && {
        bytes_ = {};
        return EmptyStretch(std::exchange(serial_, 0));
    }

  private:
    friend class Restorer;
    FullStretch(std::span<const std::uint8_t> bytes, std::uint64_t serial)
        : bytes_(bytes), serial_(serial) {}

    std::span<const std::uint8_t> bytes_;
    std::uint64_t serial_;
};

class Restorer {
  public:
    // Restores `body`, which the header records as `body_size` bytes once restored, behind
    // `header`. The decode area is had from `memory` here; when it cannot be, fill() gives
    // nothing and the refusal is no_memory.
    Restorer(const HeaderBytes& header, std::span<const std::uint8_t> body, std::size_t body_size,
             const MemorySource& memory, ProgressGate& gate,
             const RestoreSizes& sizes = RESTORE_SIZES);
    ~Restorer();
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;

    // Takes back a stretch the writer is done with (or a blank) and gives the next one. Nothing
    // once the image is complete or refused, and only when every stretch is back.
    std::optional<FullStretch> fill(EmptyStretch written);

    // Once fill() has given nothing: nothing when the image came out whole, else why not. A
    // refused body may have come out in part.
    std::optional<RefusalKind> refusal() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Restores `input` into `body`, which is exactly the size the header records: the refusal, or
// nothing when the body came out whole.
std::optional<RefusalKind> restore_whole(std::span<const std::uint8_t> input,
                                         std::span<std::uint8_t> body, ProgressGate& gate);

}  // namespace mapcomp
