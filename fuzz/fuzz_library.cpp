// The C library's interface on arbitrary file images, as a program calls it: mapcomp_inspect and
// mapcomp_convert with both verbs, then the same conversion cancelled at its second question.
// What must hold: an output exactly when the status is MAPCOMP_OK; one newline per line, at its
// end; a refusal says why; inspect's verdict is the conversion's whenever it refuses the header;
// a compressed output inspects as compressed and restores the input's body; and a cancelled
// conversion gives no output and no line but those said before it began, or, if it finished
// first, exactly what the uncancelled one gave.

#include <mapcomp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

struct Heard {
    std::vector<std::string> lines;
    std::vector<int> errors;
    int asked = 0;
    int cancel_at = 0;  // 0: never
};

void on_line(void* user, int is_error, const char* text) {
    auto& heard = *static_cast<Heard*>(user);
    const std::string line(text);
    FUZZ_REQUIRE(!line.empty() && line.find('\n') == line.size() - 1);
    heard.lines.push_back(line);
    heard.errors.push_back(is_error);
}

int on_cancelled(void* user) {
    auto& heard = *static_cast<Heard*>(user);
    return ++heard.asked == heard.cancel_at ? 1 : 0;
}

void on_progress(void*, std::uint64_t done, std::uint64_t total) {
    FUZZ_REQUIRE(done <= total);
}

struct Result {
    mapcomp_status status;
    std::vector<std::uint8_t> output;
    Heard heard;
};

Result convert(mapcomp_operation operation, const std::uint8_t* data, std::size_t size,
               int cancel_at) {
    Result result{};
    result.heard.cancel_at = cancel_at;
    const mapcomp_callbacks callbacks{&result.heard, on_progress, on_cancelled, on_line};
    void* output = nullptr;
    std::size_t output_size = 0;
    result.status =
        mapcomp_convert(operation, data, size, "fuzz.map", &output, &output_size, &callbacks);
    FUZZ_REQUIRE((result.status == MAPCOMP_OK) == (output != nullptr));
    FUZZ_REQUIRE(result.status == MAPCOMP_OK ? output_size > 2048 : output_size == 0);
    if (output != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(output);
        result.output.assign(bytes, bytes + output_size);
    }
    mapcomp_free(output);
    return result;
}

bool refuses_header(mapcomp_status status) {
    return status >= MAPCOMP_NOT_A_CACHE_FILE && status <= MAPCOMP_UNKNOWN_VERSION;
}

void check_verb(mapcomp_operation operation, const std::uint8_t* data, std::size_t size,
                mapcomp_status inspected, const mapcomp_info& info) {
    const Result plain = convert(operation, data, size, 0);
    const Heard& heard = plain.heard;
    if (plain.status == MAPCOMP_OK) {
        FUZZ_REQUIRE(!heard.lines.empty() && heard.errors.back() == 0);
        FUZZ_REQUIRE(heard.lines.back().rfind("fuzz.map: ", 0) == 0);
    } else {
        FUZZ_REQUIRE(!heard.lines.empty() && heard.errors.back() == 1);
    }
    if (size == 0) {
        FUZZ_REQUIRE(plain.status == MAPCOMP_CANNOT_READ_INPUT);
    } else if (inspected != MAPCOMP_OK) {
        FUZZ_REQUIRE(plain.status == inspected);
    } else {
        FUZZ_REQUIRE(!refuses_header(plain.status));
        const bool wrong_state = (operation == MAPCOMP_COMPRESS) == (info.compressed != 0);
        FUZZ_REQUIRE(wrong_state == (plain.status == MAPCOMP_ALREADY_COMPRESSED ||
                                     plain.status == MAPCOMP_NOT_COMPRESSED));
    }
    if (operation == MAPCOMP_COMPRESS && plain.status == MAPCOMP_OK) {
        mapcomp_info packed{};
        FUZZ_REQUIRE(mapcomp_inspect(plain.output.data(), plain.output.size(), &packed) ==
                     MAPCOMP_OK);
        FUZZ_REQUIRE(packed.compressed != 0 && packed.uncompressed_size == size);
        const Result restored =
            convert(MAPCOMP_DECOMPRESS, plain.output.data(), plain.output.size(), 0);
        FUZZ_REQUIRE(restored.status == MAPCOMP_OK && restored.output.size() == size);
        FUZZ_REQUIRE(std::memcmp(restored.output.data() + 2048, data + 2048, size - 2048) == 0);
    }

    const Result stopped = convert(operation, data, size, 2);
    if (stopped.status == MAPCOMP_CANCELLED) {
        FUZZ_REQUIRE(stopped.output.empty());
        FUZZ_REQUIRE(stopped.heard.lines.size() < heard.lines.size());
        for (std::size_t i = 0; i < stopped.heard.lines.size(); ++i) {
            FUZZ_REQUIRE(stopped.heard.lines[i] == heard.lines[i]);
        }
    } else {
        FUZZ_REQUIRE(stopped.status == plain.status && stopped.output == plain.output);
        FUZZ_REQUIRE(stopped.heard.lines == heard.lines);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mapcomp_info info{};
    const mapcomp_status inspected = mapcomp_inspect(data, size, &info);
    FUZZ_REQUIRE(inspected == MAPCOMP_OK || refuses_header(inspected));
    if (inspected == MAPCOMP_OK) {
        FUZZ_REQUIRE(info.layout == MAPCOMP_LAYOUT_STANDARD || info.layout == MAPCOMP_LAYOUT_DEMO);
    }
    check_verb(MAPCOMP_COMPRESS, data, size, inspected, info);
    check_verb(MAPCOMP_DECOMPRESS, data, size, inspected, info);
    return 0;
}
