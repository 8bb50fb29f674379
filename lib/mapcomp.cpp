// The C library's way into the checks, the conversion and the messages: the same steps as the
// command line's (messages/pipeline.h), with each line handed to the caller's callback instead of
// printed. Every rule and every word stays where the command line takes it from.

#include "mapcomp.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/convert.h"
#include "core/map_check.h"
#include "core/read_rules.h"
#include "lib/status.h"
#include "messages/messages.h"
#include "messages/pipeline.h"
#include "tool/convert_file.h"
#include "tool/platform/platform.h"

namespace {

using namespace mapcomp;

// The caller's callbacks, each of which may be missing.
class Listener {
  public:
    explicit Listener(const mapcomp_callbacks* callbacks)
        : callbacks_(callbacks != nullptr ? *callbacks : mapcomp_callbacks{}) {}

    // One call per line, as a terminal shows them: a message may hold more than one.
    void say(Channel channel, std::string_view text) const {
        if (callbacks_.line == nullptr) {
            return;
        }
        const int is_error = channel == Channel::error ? 1 : 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
            callbacks_.line(callbacks_.user, is_error, std::string(text.substr(0, length)).c_str());
            text.remove_prefix(length);
        }
    }

    Say sayer() const {
        return [this](Channel channel, std::string_view text) { say(channel, text); };
    }

    // The caller's progress and cancel, added to what the conversion is already watched with.
    ConvertObserver observer(ConvertObserver watched = {}) const {
        if (callbacks_.progress != nullptr) {
            watched.progress = [this](Progress progress) {
                callbacks_.progress(callbacks_.user, progress.done, progress.total);
            };
        }
        if (callbacks_.cancelled != nullptr) {
            watched.cancelled = [this] { return callbacks_.cancelled(callbacks_.user) != 0; };
        }
        return watched;
    }

  private:
    mapcomp_callbacks callbacks_;
};

bool valid_operation(mapcomp_operation operation) {
    return operation == MAPCOMP_COMPRESS || operation == MAPCOMP_DECOMPRESS;
}

Operation operation_of(mapcomp_operation operation) {
    return operation == MAPCOMP_COMPRESS ? Operation::compress : Operation::decompress;
}

// Runs one call of the interface. Memory running out outside the map buffers (which report it
// themselves) ends the call as it ends the command line: with its line, and no exception crosses
// into the caller's C.
template <class Body>
mapcomp_status guarded(const Listener& listener, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        listener.say(Channel::error, message::OUT_OF_MEMORY);
    } catch (const std::length_error&) {
        listener.say(Channel::error, message::OUT_OF_MEMORY);
    }
    return MAPCOMP_NO_MEMORY;
}

mapcomp_status convert_in_memory(Operation operation, std::span<const std::uint8_t> map,
                                 std::string_view name, void** output, std::size_t* output_size,
                                 const Listener& listener) {
    // The read rules that do not need a file: an input the command line would refuse for its
    // size is refused here with the same line.
    if (const std::optional<ReadFailure> refused = refusal_for_size(map.size())) {
        listener.say(Channel::error, message::for_read(*refused, name));
        return status_for(*refused);
    }
    Expected<ConvertedMap, Refusal> converted =
        check_and_convert(operation, map, name, listener.sayer(), [&listener](const MapJob& job) {
            return convert_map(job, MAP_MEMORY, listener.observer());
        });
    if (!converted) {
        return status_for(converted.error());
    }
    *output_size = converted->image->size();
    *output = converted->image->release();
    return MAPCOMP_OK;
}

// The command line's own file pipeline, with the lines and the watching the caller's, and no
// interrupt handler: the program that calls the library owns its signals.
mapcomp_status convert_named_file(Operation operation, const std::string& input,
                                  const std::string& output, const Listener& listener) {
    const FileFront front{listener.sayer(),
                          [&listener](const MapJob& job, ConvertObserver observer) {
                              return convert_map(job, MAP_MEMORY,
                                                 listener.observer(std::move(observer)));
                          },
                          Interrupts::left_to_caller};
    const std::optional<FileFailure> failure = convert_file(operation, input, output, front);
    if (!failure) {
        return MAPCOMP_OK;
    }
    return std::visit([](const auto& reason) { return status_for(reason); }, *failure);
}

}  // namespace

extern "C" {

const char* mapcomp_status_name(mapcomp_status status) {
    return status_name(status);
}

const char* mapcomp_version(void) {
    return MAPCOMP_VERSION_TEXT;
}

mapcomp_status mapcomp_convert(mapcomp_operation operation, const void* map, size_t size,
                               const char* name, void** output, size_t* output_size,
                               const mapcomp_callbacks* callbacks) {
    if (output != nullptr) {
        *output = nullptr;
    }
    if (output_size != nullptr) {
        *output_size = 0;
    }
    if (!valid_operation(operation) || (map == nullptr && size != 0) || name == nullptr ||
        output == nullptr || output_size == nullptr) {
        return MAPCOMP_INVALID_ARGUMENT;
    }
    const Listener listener(callbacks);
    return guarded(listener, [&] {
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), size);
        return convert_in_memory(operation_of(operation), bytes, name, output, output_size,
                                 listener);
    });
}

mapcomp_status mapcomp_convert_file(mapcomp_operation operation, const char* input,
                                    const char* output, const mapcomp_callbacks* callbacks) {
    if (!valid_operation(operation) || input == nullptr) {
        return MAPCOMP_INVALID_ARGUMENT;
    }
    const Listener listener(callbacks);
    return guarded(listener, [&] {
        const std::string input_name(input);
        return convert_named_file(operation_of(operation), input_name,
                                  output != nullptr ? std::string(output) : input_name, listener);
    });
}

void mapcomp_free(void* output) {
    std::free(output);
}

mapcomp_status mapcomp_inspect(const void* map, size_t size, mapcomp_info* info) {
    if ((map == nullptr && size != 0) || info == nullptr) {
        return MAPCOMP_INVALID_ARGUMENT;
    }
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), size);
    // Whichever verb the map is fit for: the checks before the compressed state are the same.
    Expected<MapJob, Refusal> job = check_map(Operation::compress, bytes);
    if (!job && job.error().kind == RefusalKind::already_compressed) {
        job = check_map(Operation::decompress, bytes);
    }
    if (!job) {
        return status_for(job.error());
    }
    const std::uint32_t version = cache_version(job->header);
    *info = mapcomp_info{};
    info->layout =
        job->layout == HeaderLayout::demo ? MAPCOMP_LAYOUT_DEMO : MAPCOMP_LAYOUT_STANDARD;
    info->cache_version = mark_uncompressed(version);
    info->compressed = is_compressed(version) ? 1 : 0;
    info->uncompressed_size = uncompressed_size(job->header);
    info->lua_scripts = job->has_embedded_scripts ? 1 : 0;
    info->version_field = version;
    return MAPCOMP_OK;
}

}  // extern "C"
