#pragma once

// Compressing or restoring a map's body, and the output image that results. Works on bytes in
// memory only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/byte_buffer.h"
#include "core/expected.h"
#include "core/map_check.h"

namespace mapcomp {

inline constexpr int COMPRESSION_LEVEL = 19;

// The largest piece of restored body an observer is handed at once.
inline constexpr std::size_t OUTPUT_PIECE_SIZE = std::size_t{4} << 20;

// How far a conversion has got: bytes of the body done out of the body's whole size (the body
// read when compressing, the body restored when decompressing).
struct Progress {
    std::uint64_t done;
    std::uint64_t total;
};

// What a front end hears while a map converts, on the converting thread. All are optional.
struct ConvertObserver {
    // Told a few hundred times per map at most, never going backwards.
    std::function<void(Progress)> progress;
    // Decompression only. When set, the output image is handed out here in order as it is
    // decoded (the header first, then the body in pieces of at most OUTPUT_PIECE_SIZE) instead
    // of being built in memory. The pieces are only worth keeping if the conversion then
    // succeeds: a body that turns out to be corrupt ends in could_not_decompress after some
    // pieces were given. Memory stays within two windows of the body's frames; a body only the
    // one-shot decoder takes (hand-made frames with blocks over their frame's block size) still
    // needs the whole body in memory once. convert_map returns only once the front end is done
    // with every piece.
    std::function<void(std::span<const std::uint8_t>)> output_piece;
    // With output_piece: returns once the front end is done with the first `count` pieces. Until
    // then their bytes stay as they were given, so a front end may write them from another
    // thread without copying them. Unset: a piece is done with once output_piece returns.
    std::function<void(std::size_t count)> await_pieces;
};

// The complete output file, header included, in the layout the input came in.
struct ConvertedMap {
    std::optional<ByteBuffer> image;  // empty when the observer took the output in pieces
    std::size_t input_size;           // the progress line reports both sizes
    std::size_t output_size;
};

// Compresses or decompresses by the job's operation and writes the updated header in front.
// The refusals are invalid_uncompressed_size, no_memory, could_not_compress and
// could_not_decompress. Neither how memory is allocated nor the observer changes the bytes or
// the verdict.
Expected<ConvertedMap, Refusal> convert_map(const MapJob& job, const MemorySource& memory = {},
                                            const ConvertObserver& observer = {});

}  // namespace mapcomp
