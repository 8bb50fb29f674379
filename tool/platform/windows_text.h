#pragma once

// Conversions between the tool's UTF-8 names and the UTF-16 that Windows' wide APIs take.

#include <optional>
#include <string>
#include <string_view>

namespace mapcomp {

// Empty when `text` is not valid UTF-8.
std::optional<std::wstring> utf8_to_wide(std::string_view text);

// Empty when `text` is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> wide_to_utf8(std::wstring_view text);

}  // namespace mapcomp
