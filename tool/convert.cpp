#include "convert.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "console.h"
#include "messages.h"
#include "version.h"
#include "write_output.h"

namespace mapcomp {

Result<ConvertedMap> compress_map(MapJob& job) {
    const std::size_t n = job.input.size();
    set_uncompressed_size(job.header, static_cast<std::uint32_t>(n));
    if (n <= HEADER_SIZE) {
        return Failure{message::invalid_uncompressed_size(job.input_name)};
    }
    // Bounded by the whole input, header included, which leaves room for the header in front.
    const std::size_t bound = ZSTD_compressBound(n);
    std::optional<ByteBuffer> output = ByteBuffer::allocate_zeroed(bound);
    if (!output) {
        return Failure{message::no_memory_to_convert(job.input_name)};
    }
    const std::size_t frame_size =
        ZSTD_compress(output->data() + HEADER_SIZE, bound - HEADER_SIZE,
                      job.input.data() + HEADER_SIZE, n - HEADER_SIZE, COMPRESSION_LEVEL);
    if (ZSTD_isError(frame_size) != 0) {
        return Failure{message::could_not_compress(job.input_name)};
    }
    const std::size_t total = HEADER_SIZE + frame_size;
    set_cache_version(job.header, mark_compressed(cache_version(job.header)));
    output->shrink(total);
    return ConvertedMap{std::move(*output), message::compressed(job.input_name, n, total)};
}

Result<ConvertedMap> decompress_map(MapJob& job) {
    // Stored unsigned, meant signed: anything with the top bit set is as invalid as a size
    // that leaves no room for a body.
    const auto size = static_cast<std::int32_t>(uncompressed_size(job.header));
    if (size <= static_cast<std::int32_t>(HEADER_SIZE)) {
        return Failure{message::invalid_uncompressed_size(job.input_name)};
    }
    const auto s = static_cast<std::size_t>(size);
    std::optional<ByteBuffer> output = ByteBuffer::allocate_zeroed(s);
    if (!output) {
        return Failure{message::no_memory_to_convert(job.input_name)};
    }
    // Only the total decides: an error code never equals a body size below 2 GiB, and several
    // frames (or skippable ones) are fine as long as they add up.
    const std::size_t produced =
        ZSTD_decompress(output->data() + HEADER_SIZE, s - HEADER_SIZE,
                        job.input.data() + HEADER_SIZE, job.input.size() - HEADER_SIZE);
    if (produced != s - HEADER_SIZE) {
        return Failure{message::could_not_decompress(job.input_name)};
    }
    set_cache_version(job.header, mark_uncompressed(cache_version(job.header)));
    return ConvertedMap{std::move(*output),
                        message::decompressed(job.input_name, job.input.size(), s)};
}

void write_header_into(const MapJob& job, ByteBuffer& image) {
    if (job.layout == HeaderLayout::demo) {
        std::memcpy(image.data(), header_to_demo(job.header).bytes.data(), HEADER_SIZE);
    } else {
        std::memcpy(image.data(), job.header.bytes.data(), HEADER_SIZE);
    }
}

Result<ConvertedMap> build_output_image(MapJob& job) {
    Result<ConvertedMap> converted =
        job.operation == Operation::compress ? compress_map(job) : decompress_map(job);
    if (converted) {
        write_header_into(job, converted->image);
    }
    return converted;
}

int convert_map(MapJob& job) {
    Result<ConvertedMap> converted = build_output_image(job);
    if (!converted) {
        return report(converted.failure());
    }
    print(Stream::standard_output, converted->progress);
    Result<Done> written = write_output(job.output_name, converted->image);
    if (!written) {
        return report(written.failure());
    }
    return 0;
}

}  // namespace mapcomp
