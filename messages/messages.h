#pragma once

// Every line the tool or the web page can show, built from the typed outcomes of each step.
// Nothing else in the project holds user-facing text but page_words.json beside this file, the
// lines only the page has (its own states, choosing and saving), which the page is built with.
// Each returns whole lines, newline included, unless it says otherwise.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/map_check.h"
#include "messages/outcomes.h"

namespace mapcomp::message {

std::string for_command_line(const CommandLineError& error);
std::string for_read(ReadFailure failure, std::string_view input_name);
std::string for_refusal(const Refusal& refusal, std::string_view input_name);
// Names the output, except for input_changed, which is about the input and names it.
std::string for_write(WriteFailure failure, std::string_view name);

std::string usage(std::string_view program);
std::string lua_scripts_warning(std::string_view input_name);
std::string progress(Operation operation, std::string_view input_name, std::size_t from,
                     std::size_t to);
std::string directory_not_synced(std::string_view output_name);

// How far a conversion is: "42 %, about 1 min 10 s left", or "3 %" while there is no estimate.
// No newline: a terminal rewrites it in place, the page shows it beside its progress bar.
std::string status_text(unsigned percent, std::optional<unsigned> seconds_left);

// The status line shown on a terminal while a conversion runs ("Compressing level1.map... " and the
// status text); no newline, since it is rewritten in place.
std::string working(Operation operation, std::string_view input_name, unsigned percent,
                    std::optional<unsigned> seconds_left);

// Printed when memory runs out anywhere else; a constant, since nothing may need memory then.
inline constexpr std::string_view OUT_OF_MEMORY = "Out of memory\n";

// Written on Windows into a console window of the tool's own (a map dropped on mapcomp.exe, a
// verb of Explorer's menu) after a failure, so its lines stay until read; the next key closes
// the window. No newline.
inline constexpr std::string_view CONSOLE_HOLD_PROMPT = "Press any key to close this window.";

}  // namespace mapcomp::message
