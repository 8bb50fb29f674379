#pragma once

#include <span>
#include <string>

namespace mapcomp {

// One whole run of the tool over its arguments (args[0] is the invocation name, all UTF-8).
// Gives the exit status: 0 once the output is written, 1 otherwise.
int run_mapcomp(std::span<const std::string> args);

}  // namespace mapcomp
