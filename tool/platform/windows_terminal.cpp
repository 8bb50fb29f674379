#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "tool/platform/terminal.h"

namespace mapcomp {
namespace {

// What the console control handler writes; filled only while `g_text_armed` is false.
std::array<char, 256> g_text{};
std::atomic<DWORD> g_text_size{0};
std::atomic<bool> g_text_armed{false};

// Runs on a thread of its own when the user presses Ctrl+C or closes the console.
BOOL WINAPI write_text_on_interrupt(DWORD /*event*/) {
    if (g_text_armed.load(std::memory_order_acquire)) {
        DWORD written = 0;
        (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), g_text.data(), g_text_size.load(),
                          &written, nullptr);
    }
    return FALSE;  // let the default handling end the process
}

}  // namespace

bool stderr_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<std::size_t> terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0) {
        return std::nullopt;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(columns))
                       : std::nullopt;
}

void arm_interrupt_erasure(std::size_t width) {
    static const bool registered = ::SetConsoleCtrlHandler(write_text_on_interrupt, TRUE) != 0;
    (void)registered;  // without it only the last word is lost, not the conversion
    g_text_armed.store(false, std::memory_order_release);
    // "\r", blanks over the line, "\r".
    const std::size_t kept = std::min(width, g_text.size() - 2);
    std::fill(g_text.begin(), g_text.end(), ' ');
    g_text[0] = '\r';
    g_text[kept + 1] = '\r';
    g_text_size.store(static_cast<DWORD>(kept + 2));
    g_text_armed.store(true, std::memory_order_release);
}

void disarm_interrupt_erasure() {
    g_text_armed.store(false, std::memory_order_release);
}

}  // namespace mapcomp
