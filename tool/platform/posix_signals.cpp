#include "tool/platform/posix_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace mapcomp {
namespace {

// Read by the handler, so each is a lock-free atomic (safe in a signal handler) or a plain value
// written before its atomic flag says it may be read.
std::atomic<std::size_t> g_erasure_width{0};
const char* g_temp_path = nullptr;
std::atomic<bool> g_temp_set{false};
std::atomic<int> g_lease_fd{-1};
std::atomic<bool> g_lease_broken{false};

std::array<struct sigaction, INTERRUPT_SIGNALS.size()> g_previous{};

// "\r", spaces over the line, "\r": the cursor ends where the line began.
void erase_status_line() {
    constexpr std::size_t MOST = 254;
    const std::size_t width = std::min(g_erasure_width.load(), MOST);
    if (width == 0) {
        return;
    }
    std::array<char, MOST + 2> line;
    std::fill(line.begin(), line.end(), ' ');
    line[0] = '\r';
    line[width + 1] = '\r';
    (void)!::write(STDERR_FILENO, line.data(), width + 2);
}

void let_go_of_lease() {
    const int fd = g_lease_fd.load();
    if (fd >= 0) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
}

// The one interrupt handler: what is under way is undone in order, then the signal goes on to
// what was there before (the default, which ends the process); it is blocked while this runs, so
// it arrives on return.
extern "C" void undo_and_die(int signal_number) {
    erase_status_line();
    if (g_temp_set.load()) {
        (void)::unlink(g_temp_path);
    }
    let_go_of_lease();
    for (std::size_t i = 0; i < INTERRUPT_SIGNALS.size(); ++i) {
        (void)::sigaction(INTERRUPT_SIGNALS[i], &g_previous[i], nullptr);
    }
    (void)std::raise(signal_number);
}

// Another program is opening the input for writing: its open waits until the lease is gone.
extern "C" void lease_breaking(int /*signal_number*/) {
    let_go_of_lease();
    g_lease_broken.store(true);
}

// A signal the caller chose to ignore (nohup) stays ignored.
void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = undo_and_die;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < INTERRUPT_SIGNALS.size(); ++i) {
        (void)::sigaction(INTERRUPT_SIGNALS[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler != SIG_IGN) {
            (void)::sigaction(INTERRUPT_SIGNALS[i], &action, nullptr);
        }
    }
}

// Once, whichever thread asks first.
void install_interrupt_handler() {
    static const bool installed = [] {
        catch_interrupts();
        return true;
    }();
    (void)installed;
}

bool install_lease_handler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = lease_breaking;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;  // a read or a write under way carries on
        return ::sigaction(LEASE_SIGNAL, &action, nullptr) == 0;
    }();
    return installed;
}

}  // namespace

sigset_t main_thread_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : INTERRUPT_SIGNALS) {
        sigaddset(&set, s);
    }
    sigaddset(&set, LEASE_SIGNAL);
    return set;
}

void set_interrupt_erasure(std::size_t width) {
    install_interrupt_handler();
    g_erasure_width.store(width);
}

void set_interrupt_temp_file(const char* path) {
    install_interrupt_handler();
    g_temp_path = path;
    g_temp_set.store(true);
}

void clear_interrupt_temp_file() {
    g_temp_set.store(false);
}

bool set_lease(int fd) {
    install_interrupt_handler();
    if (!install_lease_handler()) {
        return false;
    }
    g_lease_broken.store(false);
    g_lease_fd.store(fd);
    return true;
}

void clear_lease() {
    g_lease_fd.store(-1);
}

bool lease_broken() {
    return g_lease_broken.load();
}

}  // namespace mapcomp
