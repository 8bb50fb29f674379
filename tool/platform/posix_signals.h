#pragma once

// The signals that end the tool when the user interrupts it, and how the temporary-file cleanup
// and the status line's erasure catch them for a last word.
//
// The two handlers are chained: each installs itself over what was there and, when it has run,
// puts that back and raises the signal again. Taking itself out also puts back what it found, so
// the order matters: the one installed first must be taken out last, or taking it out would drop
// the other. It holds because the temporary file of an output written while it decodes is made
// with the first bytes, at once, and the status line is first drawn a second in; the status line
// is gone before the rename. A whole output is written only after the status line is gone.

#include <signal.h>

#include <array>

namespace mapcomp {

inline constexpr std::array<int, 3> INTERRUPT_SIGNALS{SIGINT, SIGTERM, SIGHUP};

using SavedHandlers = std::array<struct sigaction, INTERRUPT_SIGNALS.size()>;

// Installs `handler` for each interrupt signal and gives back what was there. A signal the
// caller chose to ignore (nohup) stays ignored.
inline SavedHandlers catch_interrupts(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    SavedHandlers saved{};
    for (std::size_t i = 0; i < INTERRUPT_SIGNALS.size(); ++i) {
        (void)::sigaction(INTERRUPT_SIGNALS[i], nullptr, &saved[i]);
        if (saved[i].sa_handler != SIG_IGN) {
            (void)::sigaction(INTERRUPT_SIGNALS[i], &action, nullptr);
        }
    }
    return saved;
}

inline void restore_interrupts(const SavedHandlers& saved) {
    for (std::size_t i = 0; i < INTERRUPT_SIGNALS.size(); ++i) {
        (void)::sigaction(INTERRUPT_SIGNALS[i], &saved[i], nullptr);
    }
}

}  // namespace mapcomp
