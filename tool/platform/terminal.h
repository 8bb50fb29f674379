#pragma once

// What a status line needs from the system's terminal: whether there is one, how wide it is, and
// a last word if the user interrupts. One implementation per system (posix_terminal.cpp,
// windows_terminal.cpp).

#include <cstddef>
#include <optional>
#include <string_view>

namespace mapcomp {

// True when standard error is a terminal (a console on Windows), where a line can be rewritten.
bool stderr_is_terminal();

// The terminal's width in columns, when the system can tell.
std::optional<std::size_t> terminal_columns();

// While armed, an interrupt (Ctrl+C, a closed terminal, a termination request) first writes
// `text` to standard error, then ends the process as it would have ended anyway. At most 255
// bytes are kept.
void arm_interrupt_text(std::string_view text);
void disarm_interrupt_text();

}  // namespace mapcomp
