#include "tool/run.h"

#include "core/convert.h"
#include "core/map_check.h"
#include "messages/pipeline.h"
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

void say(Channel channel, std::string_view text) {
    print(channel == Channel::output ? Stream::standard_output : Stream::standard_error, text);
}

// A decompression whose output is not taken only whole goes to disk while it decodes: the
// stretch writer's thread writes it, and nothing else touches the output meanwhile. Anything
// else is built whole in memory. What the user sees is the same either way: a body that is not
// good says only that, whatever happened to the output meanwhile, and the progress line comes
// before any trouble with the output.
Expected<ConvertedMap, Refusal> convert(const MapJob& job, std::string_view input_name,
                                        OutputFile& output) {
    if (job.operation == Operation::compress || output.takes_only_whole()) {
        return convert_showing_status(job, input_name);
    }
    StretchWriter writer(output);
    ConvertObserver observer;
    observer.take_stretch = [&writer](Stretch newest) { return writer.take(std::move(newest)); };
    return convert_showing_status(job, input_name, observer);
}  // the writer is done with the output once this returns

}  // namespace

int run_mapcomp(const Arguments& arguments) {
    const Expected<CommandLine, CommandLineError> command = parse_command_line(arguments);
    if (!command) {
        return fail(stream_for(command.error()), message::for_command_line(command.error()));
    }
    const std::string& input_name = command->input_name;
    const std::string& output_name = command->output_name;

    Expected<MapInput, ReadFailure> input = read_input(input_name, command->operation);
    if (!input) {
        return fail(message::for_read(input.error(), input_name));
    }
    // The output is looked at once the map has passed its checks.
    std::optional<OutputFile> output;
    const Expected<ConvertedMap, Refusal> converted = check_and_convert(
        command->operation, input->bytes(), input_name, say, [&](const MapJob& checked) {
            output.emplace(output_name);
            MapJob job = checked;
            job.body = input->body();
            Expected<ConvertedMap, Refusal> done = convert(job, input_name, *output);
            // Every piece is read by now; the input is closed before the output may replace it.
            if (done && !input->close()) {
                return Expected<ConvertedMap, Refusal>(Refusal{RefusalKind::cannot_read});
            }
            return done;
        });
    if (!converted) {
        return 1;
    }
    if (converted->image) {
        return report_written(output->write_whole(converted->image->bytes()), output_name);
    }
    return report_written(output->commit(), output_name);
}

}  // namespace mapcomp
