// The Windows entry: UTF-16 arguments in, with the console showing the UTF-8 names the tool
// prints, and a window of its own kept open long enough to read.

#include <windows.h>

#include <utility>

#include "tool/platform/windows_args.h"
#include "tool/platform/windows_console_hold.h"
#include "tool/run.h"

// Turns off mingw's own globbing of the command line: windows_arguments expands patterns itself,
// in Unicode rather than the ANSI code page.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Names are printed as UTF-8 bytes; a console shows them right only in the UTF-8 code page.
// The console's own code page is put back when the run ends.
class Utf8Console {
  public:
    Utf8Console() : previous_(::GetConsoleOutputCP()) {
        if (previous_ != 0 && previous_ != CP_UTF8 && writes_to_console()) {
            changed_ = ::SetConsoleOutputCP(CP_UTF8) != 0;
        }
    }
    ~Utf8Console() {
        if (changed_) {
            (void)::SetConsoleOutputCP(previous_);  // nothing is left to report it to
        }
    }
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

  private:
    static bool writes_to_console() {
        DWORD mode = 0;
        return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ||
               ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }

    UINT previous_;
    bool changed_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int status = [&] {
        const Utf8Console console;
        return mapcomp::guarded_entry([&] {
            mapcomp::WindowsArguments given = mapcomp::windows_arguments(argc, argv);
            return mapcomp::run_mapcomp(
                {std::move(given.words), std::move(given.crowded_output_pattern)});
        });
    }();
    // Double-clicked or run from Explorer, the window closes with the process: time to read it.
    mapcomp::hold_own_console(status);
    return status;
}
