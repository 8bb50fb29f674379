// The page's way into the checks, the conversion and the messages: the same steps, in the same
// order, as the command line's pipeline in tool/run.cpp, with the lines kept for the page instead
// of printed. Plain C functions, so the worker needs nothing but numbers and pointers.

#include <emscripten/emscripten.h>

#include <malloc.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert.h"
#include "core/map_check.h"
#include "messages/messages.h"
#include "messages/outcomes.h"

namespace {

using namespace mapcomp;

// The numbers the worker sees for the two streams.
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

struct Line {
    int stream;
    std::string text;
};

// What the last call produced; the worker reads it, then calls mapcomp_reset.
struct Outcome {
    std::vector<Line> lines;
    std::optional<ByteBuffer> image;
};
Outcome outcome;

// A message may hold more than one line; the page shows each on its own, as a terminal would.
void say(int stream, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        outcome.lines.push_back({stream, std::string(text.substr(0, end))});
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

// The module's allocator asks for more memory at most 2 GiB at a time, so a block that size
// or larger is reached in two steps: half of it is taken and given back first, and kept (never
// trimmed) at the top of the heap, where the whole block then only needs the rest.
void* reach(std::size_t size) {
    static const bool untrimmed = mallopt(M_TRIM_THRESHOLD, -1) != 0;
    (void)untrimmed;
    if (size >= std::size_t{1} << 30) {
        // volatile: the compiler may otherwise drop an allocation that is freed unused.
        void* volatile step = std::malloc(size / 2);
        std::free(step);
    }
    return std::malloc(size);
}

std::optional<ByteBuffer> allocate_output(std::size_t size) {
    void* block = reach(size);
    if (block == nullptr) {
        return std::nullopt;
    }
    std::free(block);  // now it is within reach, the core takes it its own way
    return ByteBuffer::allocate_zeroed(size);
}

void refuse_read(ReadFailure failure, const char* name) {
    say(STANDARD_ERROR, message::for_read(failure, name));
}

}  // namespace

extern "C" {

// The buffer the worker reads the chosen file into; null when memory cannot be had.
EMSCRIPTEN_KEEPALIVE std::uint8_t* mapcomp_allocate_input(std::size_t size) {
    return static_cast<std::uint8_t*>(reach(size));
}

EMSCRIPTEN_KEEPALIVE void mapcomp_free_input(std::uint8_t* input) {
    std::free(input);
}

// The read failures only the page can find out about, before the core sees a byte.
EMSCRIPTEN_KEEPALIVE void mapcomp_refuse_too_large(const char* name) {
    refuse_read(ReadFailure::too_large, name);
}
EMSCRIPTEN_KEEPALIVE void mapcomp_refuse_no_memory(const char* name) {
    refuse_read(ReadFailure::no_memory, name);
}
EMSCRIPTEN_KEEPALIVE void mapcomp_refuse_unreadable(const char* name) {
    refuse_read(ReadFailure::cannot_read, name);
}

// Checks and converts the map; true when there is an output image. The input stays the
// caller's.
EMSCRIPTEN_KEEPALIVE int mapcomp_convert(int compress, const std::uint8_t* input, std::size_t size,
                                         const char* name) {
    const Operation operation = compress != 0 ? Operation::compress : Operation::decompress;
    const Expected<MapJob, Refusal> job = check_map(operation, {input, size});
    if (!job) {
        say(STANDARD_ERROR, message::for_refusal(job.error(), name));
        return 0;
    }
    if (job->has_embedded_scripts) {
        say(STANDARD_ERROR, message::lua_scripts_warning(name));
    }
    Expected<ConvertedMap, Refusal> converted = convert_map(*job, MemorySource{allocate_output});
    if (!converted) {
        say(STANDARD_ERROR, message::for_refusal(converted.error(), name));
        return 0;
    }
    say(STANDARD_OUTPUT,
        message::progress(operation, name, converted->input_size, converted->output_size));
    outcome.image = std::move(converted->image);
    return 1;
}

EMSCRIPTEN_KEEPALIVE std::size_t mapcomp_line_count() {
    return outcome.lines.size();
}
EMSCRIPTEN_KEEPALIVE int mapcomp_line_stream(std::size_t index) {
    return outcome.lines.at(index).stream;
}
EMSCRIPTEN_KEEPALIVE const char* mapcomp_line_text(std::size_t index) {
    return outcome.lines.at(index).text.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* mapcomp_output_data() {
    return outcome.image ? outcome.image->data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE std::size_t mapcomp_output_size() {
    return outcome.image ? outcome.image->size() : 0;
}

// Drops the lines and the output image, giving their memory back.
EMSCRIPTEN_KEEPALIVE void mapcomp_reset() {
    outcome = Outcome{};
}

}  // extern "C"
