/*
 * Runs the checks, the caller's conversion and the closing line in that order, stopping at the
 * first refusal and returning it to the caller.
 */
#include "messages/pipeline.h"

#include "messages/messages.h"

namespace mapcomp {

Expected<ConvertedMap, Refusal> check_and_convert(Operation operation,
                                                  std::span<const std::uint8_t> input,
                                                  std::string_view name, const Say& say,
                                                  const Convert& convert) {
    const Expected<MapJob, Refusal> job = check_map(operation, input);
    if (!job) {
        say(Channel::error, message::for_refusal(job.error(), name));
        return job.error();
    }
    // A warning only: it goes to the error channel, but the conversion still runs.
    if (job->has_embedded_scripts) {
        say(Channel::error, message::lua_scripts_warning(name));
    }
    Expected<ConvertedMap, Refusal> converted = convert(*job);
    if (!converted) {
        // Cancelling is still returned as a refusal, just without a line, so the caller must look
        // at the result and not rely on having heard something.
        if (converted.error().kind != RefusalKind::cancelled) {
            say(Channel::error, message::for_refusal(converted.error(), name));
        }
        return converted;
    }
    say(Channel::output,
        message::progress(operation, name, converted->input_size, converted->output_size));
    return converted;
}

}  // namespace mapcomp
