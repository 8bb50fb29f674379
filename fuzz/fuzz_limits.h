#pragma once

// The largest input each conversion fuzzer takes. Compression at level 19 is slow under the
// sanitizers, so fuzz_convert stays small to keep hundreds of runs a minute; the decoder is fast
// and gets more room. .ci/fuzz.sh takes them from `fuzz_make_seeds --max-lengths` for -max_len,
// and the seed generator keeps its seeds within them.

#include <cstddef>

namespace mapcomp::fuzz {

inline constexpr std::size_t CONVERT_MAX_INPUT = 16 * 1024;
inline constexpr std::size_t DECOMPRESS_MAX_INPUT = 64 * 1024;

// fuzz_decompress's input starts with a selector byte and the recorded size, then the body.
inline constexpr std::size_t DECOMPRESS_PREFIX_SIZE = 5;

}  // namespace mapcomp::fuzz
