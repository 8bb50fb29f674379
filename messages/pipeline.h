#pragma once

// The steps every front end takes with a map it has read whole, and the lines they say: the
// checks (a refusal, or the Lua warning), the conversion (a refusal), then the progress line.
// The command line prints the lines, the page hands them to its worker; how the map is read,
// how its conversion is watched and where its output goes stay each front end's own.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/convert.h"
#include "core/expected.h"
#include "core/map_check.h"

namespace mapcomp {

// Where a line goes: a terminal's two streams, which the page tells apart as well.
enum class Channel { output, error };

using Say = std::function<void(Channel, std::string_view)>;

// Converts a checked map the front end's way: with its observer, its memory, its output.
using Convert = std::function<Expected<ConvertedMap, Refusal>(const MapJob&)>;

// Checks `input` for `operation`, converts it with `convert` and says every line on the way. A
// refusal, by the checks or the conversion, has been said when this returns it.
Expected<ConvertedMap, Refusal> check_and_convert(Operation operation,
                                                  std::span<const std::uint8_t> input,
                                                  std::string_view name, const Say& say,
                                                  const Convert& convert);

}  // namespace mapcomp
