// The page's way into the read rules, the checks, the conversion and the messages: the same steps
// as the command line's (messages/pipeline.h), with each line handed to the worker instead of
// printed. The worker supplies the chosen file's size and its bytes on request, and takes the
// output in pieces; every rule and every word is decided here. The npm package (npm/) runs this
// same module in its workers, and reads each outcome's status by the C library's names.

#include <emscripten/emscripten.h>

#include <malloc.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/convert.h"
#include "core/map_check.h"
#include "core/read_rules.h"
#include "header/cache_header.h"
#include "header/version.h"
#include "lib/status.h"
#include "messages/messages.h"
#include "messages/outcomes.h"
#include "messages/pipeline.h"
#include "messages/time_left.h"

// The worker's side (worker.js): it collects the lines, reads the chosen file synchronously and
// forwards progress to the page.
EM_JS(void, mapcomp_js_line, (const char* stream, const char* text),
      { self.mapcompLine(UTF8ToString(stream), UTF8ToString(text)); });
// Copies `length` bytes of the chosen file from `offset` to `at`: 0 when every byte arrived, 1
// when the browser had no memory for them, 2 when the file could not be read, 3 when it changed
// on disk after it was chosen (the browser then refuses to read it).
EM_JS(int, mapcomp_js_fill, (std::uint8_t * at, double offset, std::size_t length), {
    const failure = self.mapcompFill(HEAPU8, at >>> 0, offset, length >>> 0);
    return failure == null ? 0 : ({no_memory : 1, changed : 3}[failure] || 2);
});
// How far the conversion is: in bytes (the npm package reports these), the percent the status
// line shows (the page's bar shows the same), and the line itself.
EM_JS(void, mapcomp_js_progress, (double done, double total, unsigned percent, const char* status),
      { self.mapcompProgress(done, total, percent, UTF8ToString(status)); });
// Hands the next `length` bytes of the output at `at` to the worker, which copies them out before
// this returns: the module may write over them afterwards.
EM_JS(void, mapcomp_js_piece, (const std::uint8_t* at, std::size_t length),
      { self.mapcompPiece(HEAPU8, at >>> 0, length >>> 0); });

namespace {

using namespace mapcomp;

// The page tells the streams apart by these class names.
constexpr const char* STANDARD_OUTPUT = "stdout";
constexpr const char* STANDARD_ERROR = "stderr";

// A message may hold more than one line; the page shows each on its own, as a terminal would.
void say(const char* stream, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        mapcomp_js_line(stream, std::string(text.substr(0, end)).c_str());
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

// The module's allocator asks the browser for less than 2 GiB at a time, so a block near that
// size is refused although the heap may grow to 4 GiB. Every block of 1 GiB or more, well below
// that, is reached in two steps: half of it is taken and given back first, and kept (never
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

std::optional<ByteBuffer> allocate_within_reach(std::size_t size) {
    void* block = reach(size);
    if (block == nullptr) {
        return std::nullopt;
    }
    std::free(block);  // now it is within reach, ByteBuffer takes it its own way
    return ByteBuffer::allocate_zeroed(size);
}

// The browser hands the file over in slices, so it never holds the whole map twice; a compressed
// image goes back in slices of the same size, which the worker gathers its Blobs in
// (web/CMakeLists.txt names it).
constexpr std::size_t SLICE = MAPCOMP_PAGE_SLICE;

std::optional<ReadFailure> fill_from_chosen_file(std::span<std::uint8_t> into) {
    for (std::size_t offset = 0; offset < into.size(); offset += SLICE) {
        const std::size_t length = std::min(SLICE, into.size() - offset);
        switch (mapcomp_js_fill(into.data() + offset, static_cast<double>(offset), length)) {
            case 0:
                break;
            case 1:
                return ReadFailure::no_memory;
            case 3:
                return ReadFailure::changed;
            default:
                return ReadFailure::cannot_read;
        }
    }
    return std::nullopt;
}

// A compressed map's body is read slice by slice as the restore needs it, never whole, so a
// restore holds the same memory whatever the map's size.
bool read_body_from_chosen_file(std::uint64_t offset, std::span<std::uint8_t> into) {
    for (std::size_t done = 0; done < into.size(); done += SLICE) {
        const std::size_t length = std::min(SLICE, into.size() - done);
        const double at = static_cast<double>(HEADER_SIZE + offset + done);
        if (mapcomp_js_fill(into.data() + done, at, length) != 0) {
            return false;
        }
    }
    return true;
}

// Tells the page how far the conversion is, a few times a second at most: more would only
// cost the converting thread time.
class ProgressReport {
  public:
    ProgressReport(Operation operation, std::string_view name)
        : operation_(operation), name_(name), started_(emscripten_get_now()) {}

    void operator()(Progress progress) {
        const double now = emscripten_get_now();
        if (progress.done < progress.total && now - last_ < INTERVAL_MS) {
            return;
        }
        last_ = now;
        // The same percent, estimate and wording as the terminal's status line.
        const std::optional<unsigned> left =
            time_left_.update(progress.done, progress.total, (now - started_) / 1000);
        const unsigned percent = percent_shown(progress.done, progress.total);
        mapcomp_js_progress(static_cast<double>(progress.done), static_cast<double>(progress.total),
                            percent, message::working(operation_, name_, percent, left).c_str());
    }

  private:
    static constexpr double INTERVAL_MS = 250;
    Operation operation_;
    std::string name_;
    double started_;
    double last_ = -std::numeric_limits<double>::infinity();
    TimeLeft time_left_;
};

// How a map ended, as the worker names it: a refusal for memory may go better alone.
const char* outcome(bool converted, bool for_memory) {
    return converted ? "done" : (for_memory ? "no_memory" : "failed");
}

// What the last conversion or inspection ended with, by the C library's status, and the
// refusal's own message (its lines follow a warning there may have been). The page needs only
// the outcome; the npm package reads these after each call.
struct Ending {
    mapcomp_status status = MAPCOMP_OK;
    std::string refusal;
};
Ending last_ending;

void end_with(mapcomp_status status, std::string refusal = {}) {
    last_ending = Ending{status, std::move(refusal)};
}

const char* convert_read_map(Operation operation, std::span<const std::uint8_t> input,
                             const BodyReader* body, const std::string& name,
                             ProgressReport& report) {
    const auto to_worker = [](Channel channel, std::string_view text) {
        say(channel == Channel::output ? STANDARD_OUTPUT : STANDARD_ERROR, text);
    };
    Expected<ConvertedMap, Refusal> converted =
        check_and_convert(operation, input, name, to_worker, [&](const MapJob& checked) {
            MapJob job = checked;
            job.body = body;
            ConvertObserver observer;
            observer.progress = std::ref(report);
            if (job.operation == Operation::decompress) {
                // Each restored stretch leaves the module as soon as it is decoded, so its memory
                // holds a slice of the compressed map and the decode area, never either map
                // whole. Pieces of a body that turns out corrupt are dropped by the worker with
                // the failed map.
                observer.take_stretch = [](Stretch newest) {
                    const std::span<const std::uint8_t> bytes = newest.bytes();
                    if (!bytes.empty()) {
                        mapcomp_js_piece(bytes.data(), bytes.size());
                    }
                    return newest;  // copied out already
                };
            }
            return convert_map(job, MemorySource{allocate_within_reach}, observer);
        });
    if (!converted) {
        end_with(status_for(converted.error()), message::for_refusal(converted.error(), name));
        return outcome(false, converted.error().kind == RefusalKind::no_memory);
    }
    if (converted->image) {  // a compressed image, built whole: out in slices too
        const std::span<const std::uint8_t> image = converted->image->bytes();
        for (std::size_t offset = 0; offset < image.size(); offset += SLICE) {
            mapcomp_js_piece(image.data() + offset, std::min(SLICE, image.size() - offset));
        }
    }
    end_with(MAPCOMP_OK);
    return outcome(true, false);
}

}  // namespace

extern "C" {

// Reads the chosen file of `size` bytes (as the browser reports it) by the read rules, then
// checks and converts it. Returns "done", "failed" or "no_memory"; the lines and the output's
// pieces went out on the way, and the module holds nothing of the map once this returns.
EMSCRIPTEN_KEEPALIVE const char* web_convert(int compress, double size, const char* name) {
    const Operation operation = compress != 0 ? Operation::compress : Operation::decompress;
    const std::string input_name(name);
    // The status shows from the start, since reading a large map takes a while too.
    ProgressReport report(operation, input_name);
    report(Progress{0, 1});
    const std::optional<std::uint64_t> known =
        size >= 0 ? std::optional(static_cast<std::uint64_t>(size)) : std::nullopt;
    // A map to decompress is read as far as its header here, its body as it is restored.
    const InputSource source{known, allocate_within_reach, fill_from_chosen_file};
    const Expected<ByteBuffer, ReadFailure> input = operation == Operation::compress
                                                        ? read_whole_input(source)
                                                        : read_input_start(source, HEADER_SIZE);
    if (!input) {
        const std::string refusal = message::for_read(input.error(), input_name);
        say(STANDARD_ERROR, refusal);
        end_with(status_for(input.error()), refusal);
        return outcome(false, input.error() == ReadFailure::no_memory);
    }
    const std::optional<BodyReader> body =
        operation == Operation::compress
            ? std::nullopt
            : std::optional(BodyReader{*known - input->size(), read_body_from_chosen_file});
    return convert_read_map(operation, input->bytes(), body ? &*body : nullptr, input_name, report);
}

// The status of the last web_convert or web_inspect, by the C library's name ("ok",
// "not_a_cache_file", ...), and the lines of its refusal, newline ended (empty for "ok").
EMSCRIPTEN_KEEPALIVE const char* web_last_status() {
    return status_name(last_ending.status);
}

EMSCRIPTEN_KEEPALIVE const char* web_last_refusal() {
    return last_ending.refusal.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* web_version() {
    return MAPCOMP_VERSION_TEXT;
}

// How much of a map web_inspect reads.
EMSCRIPTEN_KEEPALIVE double web_header_size() {
    return HEADER_SIZE;
}

// What a map's header says, read from its first `size` bytes (the header is enough), as the C
// library's mapcomp_inspect tells it: `facts` receives the layout (MAPCOMP_LAYOUT_*), the cache
// version as the messages show it, whether it is compressed, the recorded uncompressed size and
// whether the Lua warning applies. Returns the status's name; a refusal is worded with `name`.
EMSCRIPTEN_KEEPALIVE const char* web_inspect(const std::uint8_t* map, double size, const char* name,
                                             double* facts) {
    const std::span<const std::uint8_t> bytes(map, static_cast<std::size_t>(size));
    const Expected<MapJob, Refusal> job = check_map_either_way(bytes);
    if (!job) {
        end_with(status_for(job.error()), message::for_refusal(job.error(), name));
        return web_last_status();
    }
    const std::uint32_t version = cache_version(job->header);
    facts[0] = job->layout == HeaderLayout::demo ? MAPCOMP_LAYOUT_DEMO : MAPCOMP_LAYOUT_STANDARD;
    facts[1] = mark_uncompressed(version);
    facts[2] = is_compressed(version) ? 1 : 0;
    facts[3] = uncompressed_size(job->header);
    facts[4] = job->has_embedded_scripts ? 1 : 0;
    end_with(MAPCOMP_OK);
    return web_last_status();
}

}  // extern "C"
