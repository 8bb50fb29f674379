#include "run.h"

#include "command_line.h"
#include "console.h"
#include "convert.h"
#include "messages.h"
#include "read_map.h"

namespace mapcomp {

int run_mapcomp(std::span<const std::string> args) {
    Result<CommandLine> command = parse_command_line(args);
    if (!command) {
        return report(command.failure());
    }
    Result<ByteBuffer> input = read_map_file(command->input_name);
    if (!input) {
        return report(input.failure());
    }
    Result<MapJob> job = check_map(*command, std::move(*input));
    if (!job) {
        return report(job.failure());
    }
    if (lua_script_marker(job->header) != 0) {
        print(Stream::standard_error, message::lua_scripts_warning(job->input_name));
    }
    return convert_map(*job);
}

}  // namespace mapcomp
