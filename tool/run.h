#pragma once

// The command-line program's front end: one run from the arguments to the exit status, and the
// guard both entry points (main.cpp, main_windows.cpp) run it in. The steps themselves, read,
// check, convert, print and write, are in run.cpp.

#include <new>

#include "messages/messages.h"
#include "tool/command_line.h"
#include "tool/console.h"

namespace mapcomp {

// One whole run of the tool. Gives the exit status: 0 once the output is written, 1 otherwise.
int run_mapcomp(const Arguments& arguments);

// What both entry points run their body in: memory exhausted anywhere outside the map buffers
// (which report it themselves) still ends the run cleanly, and unwinding removes any temporary
// output before the message.
template <class Body>
int guarded_entry(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        print(Stream::standard_error, message::OUT_OF_MEMORY);
        return 1;
    }
}

}  // namespace mapcomp
