#pragma once

// The one place that writes to the console.

#include <string_view>

namespace mapcomp {

enum class Stream { standard_output, standard_error };

void print(Stream stream, std::string_view text);

}  // namespace mapcomp
