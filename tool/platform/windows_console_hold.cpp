#include "tool/platform/windows_console_hold.h"

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "messages/messages.h"
#include "tool/platform/windows_text.h"

namespace mapcomp {
namespace {

constexpr DWORD SUCCESS_HOLD_MS = 2000;

// A window of our own: no shell or other program shares the console (GetConsoleProcessList
// counts every process attached to it, us included), and no stream leads elsewhere. A console
// made without a window (a program starting us with CREATE_NO_WINDOW) has no one to read it.
bool console_is_ours_alone() {
    if (::GetConsoleWindow() == nullptr) {
        return false;
    }
    std::array<DWORD, 2> processes{};
    if (::GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) != 1) {
        return false;
    }
    DWORD mode = 0;
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (::GetConsoleMode(::GetStdHandle(stream), &mode) == 0) {
            return false;
        }
    }
    return true;
}

// Shift, Ctrl, Alt and the like alone do not close the window: Alt+Tab away must not.
bool is_key_press(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == 0) {
        return false;
    }
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
            return false;
        default:
            return true;
    }
}

// Waits until a key is pressed or `timeout_ms` has passed (INFINITE: no limit). Input typed
// before the wait is dropped, so keys pressed during a conversion do not end it unseen.
void wait_for_key(HANDLE input, DWORD timeout_ms) {
    (void)::FlushConsoleInputBuffer(input);  // without it an early key only ends the wait sooner
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    for (;;) {
        DWORD wait = INFINITE;
        if (timeout_ms != INFINITE) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) {
                return;
            }
            wait = static_cast<DWORD>(deadline - now);
        }
        if (::WaitForSingleObject(input, wait) != WAIT_OBJECT_0) {
            return;  // timed out, or the console is gone
        }
        INPUT_RECORD record{};
        DWORD read = 0;
        if (::ReadConsoleInputW(input, &record, 1, &read) == 0) {
            return;
        }
        if (read == 1 && is_key_press(record)) {
            return;
        }
    }
}

// The exit status the run decided, kept for the control handler below.
int g_exit_status = 0;

// Ctrl+Break or closing the window while we wait ends the process with the run's own status.
BOOL WINAPI exit_with_run_status(DWORD /*event*/) {
    ::ExitProcess(static_cast<UINT>(g_exit_status));
}

void write_to_console(std::wstring_view text) {
    // The console itself, never a standard stream: the prompt is no part of the output.
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return;  // the wait still gives time to read
    }
    DWORD written = 0;
    (void)::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    (void)::CloseHandle(console);
}

}  // namespace

void hold_own_console(int exit_status) {
    if (!console_is_ours_alone()) {
        return;
    }
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    g_exit_status = exit_status;
    (void)::SetConsoleCtrlHandler(exit_with_run_status, TRUE);  // else the default ends us
    // Ctrl+C counts as a key here rather than a signal that would change the exit status.
    DWORD mode = 0;
    const bool have_mode = ::GetConsoleMode(input, &mode) != 0;
    if (have_mode) {
        (void)::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
    }
    if (exit_status == 0) {
        wait_for_key(input, SUCCESS_HOLD_MS);
    } else {
        write_to_console(L"\r\n" + utf8_to_wide(message::CONSOLE_HOLD_PROMPT).value_or(L""));
        wait_for_key(input, INFINITE);
    }
    if (have_mode) {
        (void)::SetConsoleMode(input, mode);  // the console is ours alone, but leave it as found
    }
}

}  // namespace mapcomp
