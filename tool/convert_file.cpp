#include "tool/convert_file.h"

#include "messages/messages.h"
#include "tool/output_file.h"
#include "tool/read_input.h"
#include "tool/stretch_writer.h"

namespace mapcomp {
namespace {

std::optional<FileFailure> report_written(const Expected<Replaced, WriteError>& written,
                                          const std::string& output_name, const Say& say) {
    if (!written) {
        say(Channel::error, message::for_write(written.error().failure, output_name));
        return written.error().failure;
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
    Expected<MapInput, ReadFailure> input = read_input(input_name, operation);
    if (!input) {
        front.say(Channel::error, message::for_read(input.error(), input_name));
        return input.error();
    }
    // The output is looked at once the map has passed its checks.
    std::optional<OutputFile> output;
    const Expected<ConvertedMap, Refusal> converted = check_and_convert(
        operation, input->bytes(), input_name, front.say, [&](const MapJob& checked) {
            output.emplace(output_name, front.interrupts);
            MapJob job = checked;
            job.body = input->body();
            Expected<ConvertedMap, Refusal> done = convert(job, *output, front);
            // Every piece is read by now; the input is closed before the output may replace it.
            if (done && !input->close()) {
                return Expected<ConvertedMap, Refusal>(Refusal{RefusalKind::cannot_read});
            }
            return done;
        });
    if (!converted) {
        return converted.error();
    }
    if (converted->image) {
        return report_written(output->write_whole(converted->image->bytes()), output_name,
                              front.say);
    }
    return report_written(output->commit(), output_name, front.say);
}

}  // namespace mapcomp
