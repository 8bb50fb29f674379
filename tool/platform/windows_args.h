#pragma once

// Windows hands the program UTF-16 arguments and leaves wildcard expansion to it: this turns
// them into the UTF-8 arguments the tool takes, expanding "*" and "?" the way the system's own
// search does.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace mapcomp {

struct WindowsArguments {
    std::vector<std::string> words;  // UTF-8, words[0] the invocation name
    // The pattern the output name came from when it matched more than one file.
    std::optional<std::string> crowded_output_pattern;
};

WindowsArguments windows_arguments(int argc, wchar_t** argv);

}  // namespace mapcomp
