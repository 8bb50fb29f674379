/*
 * Joins the expected texts from fixed pieces; the overloads that take numbers turn one size into
 * decimal text and pass the call on, number-number to number-text to text-text, so the wording
 * stands in one place.
 */
#include "expected_lines.h"

std::string progress_line(Operation operation, const std::string& name, std::string_view from,
                          std::string_view to) {
    const char* done = operation == Operation::compress ? "Compressed" : "Decompressed";
    return name + ": " + done + " " + std::string(from) + " bytes --> " + std::string(to) +
           " bytes\n";
}

std::string progress_line(Operation operation, const std::string& name, std::uintmax_t from,
                          std::string_view to) {
    return progress_line(operation, name, std::to_string(from), to);
}

std::string progress_line(Operation operation, const std::string& name, std::uintmax_t from,
                          std::uintmax_t to) {
    return progress_line(operation, name, from, std::to_string(to));
}

std::string usage_text(const std::string& program) {
    // Seven spaces open the second line, the width of "Usage: ", which puts both program names in
    // one column.
    return "Usage: " + program + " <compress/decompress> <map>\n       " + program +
           " <compress/decompress> <input-map> <output-map>\n";
}
