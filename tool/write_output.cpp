#include "write_output.h"

#include "messages.h"
#include "platform.h"

namespace mapcomp {

Result<Done> write_output(const std::string& output_name, const ByteBuffer& image) {
    switch (replace_file(output_name, image.bytes())) {
        case WriteFailure::none:
            return Done{};
        case WriteFailure::cannot_open:
            return Failure{message::cant_open_output(output_name)};
        case WriteFailure::cannot_write:
            break;
    }
    return Failure{message::cant_write_output(output_name)};
}

}  // namespace mapcomp
