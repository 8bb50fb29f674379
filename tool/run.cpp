#include "tool/run.h"

#include "core/convert.h"
#include "core/map_check.h"
#include "tool/platform/platform.h"
#include "tool/read_input.h"
#include "tool/status_line.h"

namespace mapcomp {
namespace {

int fail(Stream stream, std::string_view text) {
    print(stream, text);
    return 1;
}

int fail(std::string_view text) {
    return fail(Stream::standard_error, text);
}

Stream stream_for(const CommandLineError& error) {
    return error.kind == CommandLineError::Kind::wrong_count ? Stream::standard_output
                                                             : Stream::standard_error;
}

// Level 19 takes about half a second per MiB: on a terminal the user sees how far it is.
Expected<ConvertedMap, Refusal> convert_showing_status(const MapJob& job, std::string_view name) {
    StatusLine status(job.operation, name);
    ConvertObserver observer;
    observer.progress = [&status](Progress progress) { status.report(progress); };
    return convert_map(job, MAP_MEMORY, observer);
}

}  // namespace

int run_mapcomp(const Arguments& arguments) {
    const Expected<CommandLine, CommandLineError> command = parse_command_line(arguments);
    if (!command) {
        return fail(stream_for(command.error()), message::for_command_line(command.error()));
    }
    const std::string& input_name = command->input_name;
    const std::string& output_name = command->output_name;

    const Expected<ByteBuffer, ReadFailure> input = read_input(input_name);
    if (!input) {
        return fail(message::for_read(input.error(), input_name));
    }
    const Expected<MapJob, Refusal> job = check_map(command->operation, input->bytes());
    if (!job) {
        return fail(message::for_refusal(job.error(), input_name));
    }
    if (job->has_embedded_scripts) {
        print(Stream::standard_error, message::lua_scripts_warning(input_name));
    }
    const Expected<ConvertedMap, Refusal> converted = convert_showing_status(*job, input_name);
    if (!converted) {
        return fail(message::for_refusal(converted.error(), input_name));
    }
    print(Stream::standard_output,
          message::progress(job->operation, input_name, converted->input_size,
                            converted->output_size));
    const Expected<Replaced, WriteFailure> written =
        replace_file(output_name, converted->image->bytes());
    if (!written) {
        return fail(message::for_write(written.error(), output_name));
    }
    if (*written == Replaced::directory_not_synced) {
        print(Stream::standard_error, message::directory_not_synced(output_name));
    }
    return 0;
}

}  // namespace mapcomp
