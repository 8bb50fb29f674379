#pragma once

// Restoring a compressed body exactly as ZSTD_decompress would, block by block, so that the
// output can be handed out while it is decoded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/byte_buffer.h"
#include "core/convert.h"
#include "core/map_check.h"
#include "core/progress_gate.h"

namespace mapcomp {

// Empty when the body was restored, else why not.
using Restoration = std::optional<RefusalKind>;

// Hands the output to the observer in order and counts the pieces, so that memory holding a
// piece is reused or freed only once the front end is done with it.
class PieceOutput {
  public:
    explicit PieceOutput(const ConvertObserver& observer) : observer_(observer) {}
    // Whatever way a conversion ends, nothing handed out may be freed under the front end.
    ~PieceOutput() { settle(); }
    PieceOutput(const PieceOutput&) = delete;
    PieceOutput& operator=(const PieceOutput&) = delete;

    void give(std::span<const std::uint8_t> piece);
    std::size_t given() const { return given_; }
    // Returns once the first `count` pieces are done with.
    void await(std::size_t count);
    void settle() { await(given_); }

  private:
    const ConvertObserver& observer_;
    std::size_t given_ = 0;
    std::size_t awaited_ = 0;
};

// Restores `input` into `body`, which is exactly the size the header records.
Restoration restore_whole(std::span<const std::uint8_t> input, std::span<std::uint8_t> body,
                          ProgressGate& gate);

// Restores `input`, a body of `capacity` bytes, and hands it to `out` in pieces of at most
// OUTPUT_PIECE_SIZE. Memory stays bounded by the frames' windows, not the body's size. Returns
// once the front end is done with every piece.
Restoration restore_in_pieces(std::span<const std::uint8_t> input, std::size_t capacity,
                              PieceOutput& out, const MemorySource& memory, ProgressGate& gate);

}  // namespace mapcomp
