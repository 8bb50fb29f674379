#pragma once

// What a status line needs from the system's terminal: whether there is one, how wide it is, and
// a last word if the user interrupts. One implementation per system (posix_terminal.cpp,
// windows_terminal.cpp).

#include <cstddef>
#include <optional>

namespace mapcomp {

// True when standard error is a terminal (a console on Windows), where a line can be rewritten.
bool stderr_is_terminal();

// The terminal's width in columns, when the system can tell.
std::optional<std::size_t> terminal_columns();

// While armed, an interrupt (Ctrl+C, a closed terminal, a termination request) first blanks out
// the `width` columns of the status line on standard error and returns to its start, then ends
// the process as it would have ended anyway. Any thread may arm it. At most 254 columns are
// blanked.
void arm_interrupt_erasure(std::size_t width);
void disarm_interrupt_erasure();

}  // namespace mapcomp
