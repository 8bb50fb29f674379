#include <new>
#include <string>
#include <vector>

#include "console.h"
#include "messages.h"
#include "run.h"

// Exhausted memory anywhere outside the map buffers (which report it themselves) still ends the
// run cleanly: unwinding removes any temporary output before the message.
int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv, argv + argc);
        return mapcomp::run_mapcomp(args);
    } catch (const std::bad_alloc&) {
        // Printed from a constant: nothing here may need memory.
        mapcomp::print(mapcomp::Stream::standard_error, mapcomp::message::OUT_OF_MEMORY);
        return 1;
    }
}
