// zstd frames made and inspected by the suite itself, with the same library
// release the tool is built against.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct FrameOptions {
    int level = 3;
    bool checksum = false;
    bool content_size = true;
    int window_log = 0;          // 0: the level's own
    bool long_matching = false;  // finds repeats a whole window back, as `zstd --long` does
};

std::string make_frame(const std::string& content, const FrameOptions& options = {});
std::string skippable_frame(const std::string& payload, unsigned variant = 0);

// Everything all frames in `body` decode to, or nothing when zstd refuses it.
std::optional<std::string> decode_frames(const std::string& body);

// Why `body` is not exactly one frame to its end that records its content
// size, has no checksum and no dictionary ID, and decodes to `content`;
// empty when it is.
std::string single_frame_problem(const std::string& body, const std::string& content);
