/*
 * Converts text between UTF-8 and UTF-16 with two calls to the Windows API each way: the first
 * only measures, the second fills a string of exactly that length. The functions share no state,
 * and malformed text is refused rather than patched with replacement characters.
 */
#include "tool/platform/windows_text.h"

#include <windows.h>

#include <climits>

namespace mapcomp {

std::optional<std::wstring> utf8_to_wide(std::string_view text) {
    // The API treats a length of zero as an error, so empty text is answered here and not mistaken
    // for malformed text.
    if (text.empty()) {
        return std::wstring();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int in_size = static_cast<int>(text.size());
    // The length is passed explicitly, so no terminator is needed or counted: the two bytes C3 A9
    // give 1.
    const int needed =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_size, nullptr, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_size, wide.data(),
                              needed) != needed) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> wide_to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return std::string();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int in_size = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_size,
                                             nullptr, 0, nullptr, nullptr);
    // Zero is how the API reports failure, malformed text included.
    if (needed <= 0) {
        return std::nullopt;
    }
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_size, narrow.data(),
                              needed, nullptr, nullptr) != needed) {
        return std::nullopt;
    }
    return narrow;
}

}  // namespace mapcomp
