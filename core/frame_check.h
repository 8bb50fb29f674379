#pragma once

// Reading a new frame back before it may replace anything.

#include <cstdint>
#include <span>

namespace mapcomp {

// True when `frame` decodes, completely and without error, to exactly `body`. Decodes through a
// small window compared as it goes, so it needs no room for a second copy of the body. As a
// stream it refuses frames that ask for a window over 128 MiB, which a one-shot decode would
// take; the tool's own level-19 frames ask for 8 MiB at most.
bool frame_restores(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> body);

}  // namespace mapcomp
