/*
 * Builds zstd frames as test input and examines the frames the tool writes. make_frame and
 * skippable_frame produce bytes, with options for frames the tool itself should not write, such as
 * one with a checksum. In the other direction single_frame_problem reads the frame header by hand,
 * then asks the library for the frame's length and recorded size, and last decodes it through
 * decode_frames. Problems come back as text, and an empty string means that none was found.
 */
#include "zstd_frames.h"

// Bounds and frame sizes of the static API; the suite links zstd statically.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>

#include "map_builder.h"

namespace {

// Stored little-endian, so a frame begins with the bytes 28 B5 2F FD.
constexpr uint32_t FRAME_MAGIC = 0xFD2FB528;
constexpr uint32_t SKIPPABLE_MAGIC = 0x184D2A50;

struct CctxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Frame header descriptor bits (frame format, RFC 8878 section 3.1.1.1.1).
struct Descriptor {
    unsigned content_size_flag;
    bool single_segment;
    bool checksum;
    unsigned dictionary_id_flag;
};

// For example 0x60 gives content_size_flag 1, single_segment true, checksum false and
// dictionary_id_flag 0.
Descriptor read_descriptor(unsigned char byte) {
    return Descriptor{static_cast<unsigned>(byte >> 6), ((byte >> 5) & 1) != 0,
                      ((byte >> 2) & 1) != 0, static_cast<unsigned>(byte & 3)};
}

std::string header_problem(const std::string& body) {
    // Six bytes are the magic, the descriptor and at least one byte after it; the check also keeps
    // the reads below in range.
    if (body.size() < 6)
        return "body is too short to hold a frame header";
    if (load_le32(body, 0) != FRAME_MAGIC)
        return "body does not start with the frame magic";
    Descriptor d = read_descriptor(static_cast<unsigned char>(body[4]));
    if (d.checksum)
        return "frame has the content checksum flag set";
    if (d.dictionary_id_flag != 0)
        return "frame has a dictionary ID field";
    // A size flag of 0 means no size field, except in a single-segment frame, where it means a
    // field of one byte.
    if (d.content_size_flag == 0 && !d.single_segment)
        return "frame records no content size";
    return "";
}

}  // namespace

std::string make_frame(const std::string& content, const FrameOptions& options) {
    std::unique_ptr<ZSTD_CCtx, CctxFree> context(ZSTD_createCCtx());
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, options.level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, options.window_log);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching,
                           options.long_matching ? 1 : 0);
    // The bound is the worst case for this input, so the buffer cannot be too small; it is cut to
    // the real size afterwards.
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    size_t size =
        ZSTD_compress2(context.get(), frame.data(), frame.size(), content.data(), content.size());
    if (ZSTD_isError(size))
        return "";
    frame.resize(size);
    return frame;
}

// Sixteen magic numbers mark skippable frames, so only the low four bits of `variant` count: 17
// gives the same frame as 1.
std::string skippable_frame(const std::string& payload, unsigned variant) {
    return store_le32(SKIPPABLE_MAGIC + (variant & 15)) +
           store_le32(static_cast<uint32_t>(payload.size())) + payload;
}

std::optional<std::string> decode_frames(const std::string& body) {
    // An upper bound over all frames, which may exceed the true size. Above 256 MiB the body is
    // refused before anything is allocated.
    unsigned long long bound = ZSTD_decompressBound(body.data(), body.size());
    if (bound == ZSTD_CONTENTSIZE_ERROR || bound > (256ull << 20))
        return std::nullopt;
    std::string content(static_cast<size_t>(bound), '\0');
    size_t size = ZSTD_decompress(content.data(), content.size(), body.data(), body.size());
    if (ZSTD_isError(size))
        return std::nullopt;
    content.resize(size);
    return content;
}

std::string single_frame_problem(const std::string& body, const std::string& content) {
    std::string problem = header_problem(body);
    if (!problem.empty())
        return problem;
    // Finds the end of the first frame only. Decoding alone would not notice a second frame behind
    // it, since ZSTD_decompress accepts several in a row.
    size_t frame_size = ZSTD_findFrameCompressedSize(body.data(), body.size());
    if (ZSTD_isError(frame_size))
        return "the frame is malformed";
    if (frame_size != body.size())
        return "the frame ends at byte " + std::to_string(frame_size) + " of a " +
               std::to_string(body.size()) + "-byte body";
    unsigned long long recorded = ZSTD_getFrameContentSize(body.data(), body.size());
    if (recorded != content.size())
        return "the recorded content size is " + std::to_string(recorded) + ", not " +
               std::to_string(content.size());
    std::optional<std::string> decoded = decode_frames(body);
    if (!decoded)
        return "zstd refuses the frame";
    if (*decoded != content)
        return "the frame does not decode to the input body";
    return "";
}
