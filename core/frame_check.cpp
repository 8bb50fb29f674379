#include "core/frame_check.h"

#include <zstd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "core/byte_buffer.h"

namespace mapcomp {
namespace {

struct FreeDStream {
    void operator()(ZSTD_DStream* stream) const { (void)ZSTD_freeDStream(stream); }
};

}  // namespace

bool frame_restores(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> body) {
    // Without a decoder the frame cannot be vouched for, and an unproven frame is never written.
    const std::unique_ptr<ZSTD_DStream, FreeDStream> stream(ZSTD_createDStream());
    std::optional<ByteBuffer> window = ByteBuffer::allocate_zeroed(ZSTD_DStreamOutSize());
    if (!stream || !window) {
        return false;
    }
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    std::size_t compared = 0;
    std::size_t hint = 1;  // zstd's "more to come"; 0 once a frame is whole and flushed
    for (;;) {
        ZSTD_outBuffer out{window->data(), window->size(), 0};
        hint = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(hint) != 0 || out.pos > body.size() - compared ||
            std::memcmp(window->data(), body.data() + compared, out.pos) != 0) {
            return false;
        }
        compared += out.pos;
        // A frame that ends the input is done. Otherwise, input used up without filling the
        // window means nothing more can come: the frame was cut short.
        if (in.pos == in.size && (hint == 0 || out.pos < out.size)) {
            break;
        }
    }
    return hint == 0 && in.pos == in.size && compared == body.size();
}

}  // namespace mapcomp
