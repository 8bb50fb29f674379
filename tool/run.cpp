#include "tool/run.h"

#include "core/convert.h"
#include "core/map_check.h"
#include "tool/output_file.h"
#include "tool/platform/platform.h"
#include "tool/read_input.h"
#include "tool/status_line.h"
#include "tool/stretch_writer.h"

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
Expected<ConvertedMap, Refusal> convert_showing_status(const MapJob& job, std::string_view name,
                                                       ConvertObserver observer = {}) {
    StatusLine status(job.operation, name);
    observer.progress = [&status](Progress progress) { status.report(progress); };
    return convert_map(job, MAP_MEMORY, observer);
}

int report_written(const Expected<Replaced, WriteError>& written, const std::string& output_name) {
    if (!written) {
        return fail(message::for_write(written.error().failure, output_name));
    }
    if (*written == Replaced::directory_not_synced) {
        print(Stream::standard_error, message::directory_not_synced(output_name));
    }
    return 0;
}

void print_progress(const MapJob& job, const std::string& input_name,
                    const ConvertedMap& converted) {
    print(Stream::standard_output, message::progress(job.operation, input_name,
                                                     converted.input_size, converted.output_size));
}

// The whole output is built in memory, then written.
int convert_whole(const MapJob& job, const std::string& input_name, OutputFile& output,
                  const std::string& output_name) {
    const Expected<ConvertedMap, Refusal> converted = convert_showing_status(job, input_name);
    if (!converted) {
        return fail(message::for_refusal(converted.error(), input_name));
    }
    print_progress(job, input_name, *converted);
    return report_written(output.write_whole(converted->image->bytes()), output_name);
}

// The restored map goes to disk while it is decoded. What the user sees is what the whole-image
// way shows: a body that is not good says only that, whatever happened to the output meanwhile,
// and the progress line comes before any trouble with the output.
int decompress_streaming(const MapJob& job, const std::string& input_name, OutputFile& output,
                         const std::string& output_name) {
    const Expected<ConvertedMap, Refusal> converted = [&] {
        StretchWriter writer(
            [&output](std::span<const std::uint8_t> bytes) { output.append(bytes); });
        ConvertObserver observer;
        observer.write = [&output, &writer](FullStretch full) {
            output.begin();
            return writer.write(std::move(full));
        };
        return convert_showing_status(job, input_name, observer);
    }();  // the writer is done with the output here
    if (!converted) {
        return fail(message::for_refusal(converted.error(), input_name));
    }
    print_progress(job, input_name, *converted);
    return report_written(output.commit(), output_name);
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
    OutputFile output(output_name);
    if (job->operation == Operation::decompress && !output.takes_only_whole()) {
        return decompress_streaming(*job, input_name, output, output_name);
    }
    return convert_whole(*job, input_name, output, output_name);
}

}  // namespace mapcomp
