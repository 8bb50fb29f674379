#pragma once

// A map file converted as `mapcomp <verb> input [output]` converts it: read whole by the read
// rules, checked and converted, and written safely (output_file.h), with every line on the way
// said. The command line and the C library both run this; what differs between them comes in
// a FileFront.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/convert.h"
#include "core/map_check.h"
#include "core/read_rules.h"
#include "messages/outcomes.h"
#include "messages/pipeline.h"
#include "tool/platform/platform.h"

namespace mapcomp {

struct FileFront {
    // Where each line goes.
    Say say;
    // Converts a checked map with `observer` (which may already write the output as it is
    // restored), adding the front end's own watching: the status line, or a caller's progress
    // and cancel.
    std::function<Expected<ConvertedMap, Refusal>(const MapJob&, ConvertObserver)> convert;
    // Who removes a temporary output on an interrupt.
    Interrupts interrupts = Interrupts::cleaned;
};

// The step that failed; its line has been said.
using FileFailure = std::variant<ReadFailure, Refusal, WriteFailure>;

// Converts `input_name` into `output_name` (the same name: in place). Nothing when the output
// is written.
std::optional<FileFailure> convert_file(Operation operation, const std::string& input_name,
                                        const std::string& output_name, const FileFront& front);

}  // namespace mapcomp
