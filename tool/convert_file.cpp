#include "tool/convert_file.h"

#include "messages/messages.h"
#include "tool/output_file.h"
#include "tool/read_input.h"
#include "tool/stretch_writer.h"

namespace mapcomp {
namespace {

std::optional<FileFailure> report_written(const Expected<Replaced, WriteError>& written,
                                          const std::string& input_name,
                                          const std::string& output_name, const Say& say) {
    if (!written) {
        const WriteFailure failure = written.error().failure;
        say(Channel::error,
            message::for_write(failure,
                               failure == WriteFailure::input_changed ? input_name : output_name));
        return failure;
    }
    if (*written == Replaced::directory_not_synced) {
        say(Channel::error, message::directory_not_synced(output_name));
    }
    return std::nullopt;
}

// A decompression whose output is not taken only whole goes to disk while it decodes: the
// stretch writer's thread writes it, and nothing else touches the output meanwhile. Anything
// else is built whole in memory. What the user sees is the same either way: a body that is not
// good says only that, whatever happened to the output meanwhile, and the progress line comes
// before any trouble with the output.
Expected<ConvertedMap, Refusal> convert(const MapJob& job, OutputFile& output,
                                        const FileFront& front) {
    if (job.operation == Operation::compress || output.takes_only_whole()) {
        return front.convert(job, {});
    }
    StretchWriter writer(output);
    ConvertObserver observer;
    observer.take_stretch = [&writer](Stretch newest) { return writer.take(std::move(newest)); };
    return front.convert(job, observer);
}  // the writer is done with the output once this returns

}  // namespace

std::optional<FileFailure> convert_file(Operation operation, const std::string& input_name,
                                        const std::string& output_name, const FileFront& front) {
    // A lease needs a handler for its signal: only a front end that handles interrupts has one.
    const InputWatch watch =
        front.interrupts == Interrupts::cleaned ? InputWatch::lease_and_status : InputWatch::status;
    Expected<MapInput, ReadFailure> input = read_input(input_name, operation, watch);
    if (!input) {
        front.say(Channel::error, message::for_read(input.error(), input_name));
        return input.error();
    }
    // The output is looked at once the map has passed its checks. It replaces a file only with
    // what was converted from a map that no other program was writing meanwhile.
    std::optional<OutputFile> output;
    const Expected<ConvertedMap, Refusal> converted = check_and_convert(
        operation, input->bytes(), input_name, front.say, [&](const MapJob& checked) {
            output.emplace(output_name, front.interrupts,
                           [&input] { return input->still_as_read(); });
            MapJob job = checked;
            job.body = input->body();
            return convert(job, *output, front);
        });
    if (!converted) {
        return converted.error();
    }
    if (converted->image) {
        return report_written(output->write_whole(converted->image->bytes()), input_name,
                              output_name, front.say);
    }
    return report_written(output->commit(), input_name, output_name, front.say);
}

}  // namespace mapcomp
