#include "tool/platform/windows_args.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tool/platform/windows_text.h"

namespace mapcomp {
namespace {

bool has_wildcard(const std::wstring& argument) {
    return argument.find_first_of(L"*?") != std::wstring::npos;
}

bool same_character(wchar_t a, wchar_t b) {
    return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// FindFirstFileExW also matches 8.3 short names ("*.map" finds "x.mapx" through "X~1.MAP"), so
// every candidate's real name is matched again. Case is ignored, as the file system does.
bool matches(const wchar_t* pattern, const wchar_t* name) {
    if (*pattern == L'\0') {
        return *name == L'\0';
    }
    if (*pattern == L'*') {
        for (const wchar_t* rest = name;; ++rest) {
            if (matches(pattern + 1, rest)) {
                return true;
            }
            if (*rest == L'\0') {
                return false;
            }
        }
    }
    if (*name == L'\0') {
        return false;
    }
    if (*pattern == L'?') {
        const bool pair = IS_HIGH_SURROGATE(name[0]) && IS_LOW_SURROGATE(name[1]);
        return matches(pattern + 1, name + (pair ? 2 : 1));  // one character, not one unit
    }
    return same_character(*pattern, *name) && matches(pattern + 1, name + 1);
}

bool listed_before(const std::wstring& a, const std::wstring& b) {
    const int folded = ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE);
    return folded != CSTR_EQUAL ? folded == CSTR_LESS_THAN : a < b;
}

// The names a pattern matches in its directory, each with the directory as typed in front,
// sorted so the order never depends on the file system. Wildcards only count in the last
// component; "*" and "?" cannot appear in a Windows file name, so nothing literal is lost.
std::vector<std::wstring> expand_pattern(const std::wstring& pattern) {
    const std::size_t separator = pattern.find_last_of(L"/\\:");
    const std::wstring prefix =
        separator == std::wstring::npos ? L"" : pattern.substr(0, separator + 1);
    const std::wstring name_pattern = pattern.substr(prefix.size());
    std::vector<std::wstring> found;
    if (name_pattern.empty() || has_wildcard(prefix)) {
        return found;
    }
    // The system's "?" is one UTF-16 unit, so it would miss a character beyond the BMP; it
    // searches with "*" instead and `matches` counts characters.
    std::wstring search_pattern = pattern;
    std::replace(search_pattern.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                 search_pattern.end(), L'?', L'*');
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileExW(search_pattern.c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return found;  // nothing matched, or the directory is unreadable: kept as typed
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L".." && matches(name_pattern.c_str(), name.c_str())) {
            found.push_back(prefix + name);
        }
    } while (::FindNextFileW(search, &entry) != 0);
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    (void)::FindClose(search);  // a failed close of a finished search changes no result
    if (!complete) {
        return {};  // half a listing could shift which name is the output: kept as typed
    }
    std::sort(found.begin(), found.end(), listed_before);
    return found;
}

// An argument after expansion; `crowded_pattern` is the pattern it came from when that pattern
// matched more than one name.
struct Argument {
    std::wstring text;
    std::wstring crowded_pattern;
};

std::vector<Argument> expand_wildcards(int argc, wchar_t** argv) {
    std::vector<Argument> expanded;
    for (int i = 0; i < argc; ++i) {
        const std::wstring argument = argv[i];
        std::vector<std::wstring> names;
        if (i > 0 && has_wildcard(argument)) {
            names = expand_pattern(argument);
        }
        if (names.empty()) {
            expanded.push_back({argument, {}});
        }
        for (const std::wstring& name : names) {
            expanded.push_back({name, names.size() > 1 ? argument : std::wstring{}});
        }
    }
    return expanded;
}

// An argument that is not valid UTF-16 (a lone surrogate) is passed on as the bytes its code
// units would give, so the tool refuses it as a name that is not UTF-8.
std::string to_utf8_argument(const std::wstring& argument) {
    if (std::optional<std::string> text = wide_to_utf8(argument)) {
        return *text;
    }
    std::string bytes;
    for (const wchar_t unit : argument) {
        const auto code = static_cast<unsigned>(unit);
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

}  // namespace

WindowsArguments windows_arguments(int argc, wchar_t** argv) {
    const std::vector<Argument> expanded = expand_wildcards(argc, argv);
    WindowsArguments arguments;
    for (const Argument& argument : expanded) {
        arguments.words.push_back(to_utf8_argument(argument.text));
    }
    // "compress *.map" over two maps would make the second one the output and replace it with
    // the first, compressed: a map lost that the user never named as an output.
    if (expanded.size() == 4 && !expanded[3].crowded_pattern.empty()) {
        arguments.crowded_output_pattern = to_utf8_argument(expanded[3].crowded_pattern);
    }
    return arguments;
}

}  // namespace mapcomp
