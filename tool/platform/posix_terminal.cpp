#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

#include "tool/platform/posix_signals.h"
#include "tool/platform/terminal.h"

namespace mapcomp {
namespace {

// What the signal handler writes; filled only while `g_text_armed` is 0.
std::array<char, 256> g_text{};
volatile std::sig_atomic_t g_text_size = 0;
volatile std::sig_atomic_t g_text_armed = 0;
SavedHandlers g_previous{};
bool g_installed = false;

// The signal then goes on to what was there before (removing a temporary output, or the
// default, which ends the process): it is blocked while this runs, so it arrives on return.
extern "C" void write_text_and_die(int signal_number) {
    if (g_text_armed != 0) {
        (void)!::write(STDERR_FILENO, g_text.data(), static_cast<std::size_t>(g_text_size));
    }
    restore_interrupts(g_previous);
    (void)std::raise(signal_number);
}

}  // namespace

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::optional<std::size_t> terminal_columns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

void arm_interrupt_text(std::string_view text) {
    g_text_armed = 0;
    const std::size_t kept = std::min(text.size(), g_text.size() - 1);
    std::memcpy(g_text.data(), text.data(), kept);
    g_text_size = static_cast<std::sig_atomic_t>(kept);
    if (!g_installed) {
        // Over the temporary file's cleanup, if there is one, and out before it (posix_signals.h).
        g_previous = catch_interrupts(write_text_and_die);
        g_installed = true;
    }
    g_text_armed = 1;
}

void disarm_interrupt_text() {
    g_text_armed = 0;
    if (g_installed) {
        restore_interrupts(g_previous);
        g_installed = false;
    }
}

}  // namespace mapcomp
