/*
 * Runs the tool once: parses the arguments, then hands the conversion to convert_file with
 * callbacks for printing and for converting under a status line. It ends in the exit status.
 */
#include "tool/run.h"

#include "core/convert.h"
#include "core/map_check.h"
#include "tool/convert_file.h"
#include "tool/platform/platform.h"
#include "tool/status_line.h"

namespace mapcomp {
namespace {

// Only a wrong number of arguments is answered on standard output.
Stream stream_for(const CommandLineError& error) {
    return error.kind == CommandLineError::Kind::wrong_count ? Stream::standard_output
                                                             : Stream::standard_error;
}

void say(Channel channel, std::string_view text) {
    print(channel == Channel::output ? Stream::standard_output : Stream::standard_error, text);
}

}  // namespace

int run_mapcomp(const Arguments& arguments) {
    const Expected<CommandLine, CommandLineError> command = parse_command_line(arguments);
    if (!command) {
        print(stream_for(command.error()), message::for_command_line(command.error()));
        return 1;
    }
    const std::string& input_name = command->input_name;
    // Level 19 takes about half a second per MiB: on a terminal the user sees how far it is.
    const auto convert_showing_status = [&input_name](const MapJob& job, ConvertObserver observer) {
        // Lives just as long as the conversion, so its destructor has erased the line before
        // convert_file gets the result and can print anything.
        StatusLine status(job.operation, input_name);
        // The observer is this lambda's own copy, and the status it refers to outlives the call
        // that reports to it.
        observer.progress = [&status](Progress progress) { status.report(progress); };
        return convert_map(job, MAP_MEMORY, observer);
    };
    const FileFront front{say, convert_showing_status, Interrupts::cleaned};
    // A result that tests true is a failure, hence 1.
    return convert_file(command->operation, input_name, command->output_name, front) ? 1 : 0;
}

}  // namespace mapcomp
