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
#include "core/progress_gate.h"
#include "core/restore.h"
#include "header/cache_header.h"

namespace mapcomp {

inline constexpr int COMPRESSION_LEVEL = 19;

// What a front end hears while a map converts, on the converting thread. All are optional.
struct ConvertObserver {
    // Told a few hundred times per map at most, never going backwards.
    std::function<void(Progress)> progress;
    // Decompression only. When set, the output image is handed over here in order as it is
    // restored, instead of being built in memory: stretches of at most largest_stretch(sizes)
    // bytes, the header first, through the exchange of core/restore.h (it takes ownership of the
    // newest and gives back the one it took before, once written). The stretches are only worth
    // keeping if the conversion then succeeds: a body that turns out to be corrupt ends in
    // could_not_decompress after some were handed over. Memory stays within two windows of the
    // body's frames; a body only the one-shot decoder takes (hand-made frames with blocks over
    // their frame's block size) still needs the whole body in memory once. convert_map returns
    // only once every stretch is back.
    StretchSink take_stretch;
    // Asked before every block; once it says true the conversion stops soon and ends in
    // RefusalKind::cancelled. A compression finishes its frame cheaply instead (every block left
    // is stored as literals) and throws it away; a restoration decodes no further block.
    std::function<bool()> cancelled;
};

// The complete output file, header included, in the layout the input came in.
struct ConvertedMap {
    std::optional<ByteBuffer> image;  // empty when the observer took the output as it came
    std::size_t input_size;           // the progress line reports both sizes
    std::size_t output_size;
};

// Compresses or decompresses by the job's operation and writes the updated header in front.
// The refusals are invalid_uncompressed_size, no_memory, could_not_compress,
// could_not_decompress, cancelled and (a body read in pieces) cannot_read. Neither how memory is
// allocated, nor the observer, nor the sizes change the bytes or the verdict.
Expected<ConvertedMap, Refusal> convert_map(const MapJob& job, const MemorySource& memory = {},
                                            const ConvertObserver& observer = {},
                                            const RestoreSizes& sizes = RESTORE_SIZES);

// The header's bytes as they are written, in the layout the map came in.
HeaderBytes header_in_layout(const CacheHeader& header, HeaderLayout layout);

}  // namespace mapcomp
