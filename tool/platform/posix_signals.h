#pragma once

// The signals the tool takes on POSIX systems, and the one place that handles them.
//
// An interrupt (Ctrl+C, a closed terminal, a termination request) runs one handler, which undoes
// what is under way in a fixed order: it erases the status line, removes the temporary output
// file, and lets go of the lease on the input; then it ends the process by the same signal, as it
// would have ended anyway. Each of those is set and cleared by its owner here; the handler is
// installed with the first and stays for the life of the process.
//
// A read lease on the input makes the system signal the tool when another program opens the map
// for writing; the handler lets go of the lease at once, so that program is not held up, and
// marks the input as changed.
//
// Every thread the tool starts blocks all of these signals, so only the main thread ever runs a
// handler, and it is never between two steps of its own when one runs.

#include <signal.h>

#include <array>
#include <cstddef>

namespace mapcomp {

inline constexpr std::array<int, 3> INTERRUPT_SIGNALS{SIGINT, SIGTERM, SIGHUP};

// What a lease's holder is sent when its lease breaks; left to its default, it ends the process.
inline constexpr int LEASE_SIGNAL = SIGIO;

// The interrupt signals and the lease's: what the threads the tool starts block.
sigset_t main_thread_signals();

// The status line: the width to blank out, or 0 when nothing is shown. Any thread may set it.
void set_interrupt_erasure(std::size_t width);

// The temporary output file. Only the main thread sets or clears it, with the interrupt signals
// blocked from before the file exists until it is set, so no interrupt comes between the two.
void set_interrupt_temp_file(const char* path);
void clear_interrupt_temp_file();

// The input's lease, to be held on `fd`: set before the lease is taken, since the lease may break
// at once, and cleared before `fd` is closed. False when the lease signal's handler could not be
// installed: the lease must not be taken then, since its signal would end the process.
bool set_lease(int fd);
void clear_lease();
// True once the lease has broken: another program opened the input for writing.
bool lease_broken();

}  // namespace mapcomp
