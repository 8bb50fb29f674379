#pragma once

// Windows hands the program UTF-16 arguments and leaves wildcard expansion to it: this turns
// them into the UTF-8 arguments the tool takes, expanding "*" and "?" the way the system's own
// search does.

#include <windows.h>

#include "tool/command_line.h"

namespace mapcomp {

Arguments windows_arguments(int argc, wchar_t** argv);

}  // namespace mapcomp
