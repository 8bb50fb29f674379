/*
 * Queries the terminal on standard error and hands the status line's width to the interrupt
 * handler for erasing.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "tool/platform/posix_signals.h"
#include "tool/platform/terminal.h"

namespace mapcomp {

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::optional<std::size_t> terminal_columns() {
    struct winsize size {};
    // A reported width of zero columns counts as unknown.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

void arm_interrupt_erasure(std::size_t width) {
    set_interrupt_erasure(width);
}

void disarm_interrupt_erasure() {
    // The handler stays installed but then erases nothing.
    set_interrupt_erasure(0);
}

}  // namespace mapcomp
