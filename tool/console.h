#pragma once

// The one place that prints.

#include <string_view>

#include "result.h"

namespace mapcomp {

void print(Stream stream, std::string_view text);

// Prints the failure's message and gives the exit status of a failed run.
int report(const Failure& failure);

}  // namespace mapcomp
