#pragma once

// Frames made by zstd's own compressor with chosen parameters, for the cases that need a frame of
// a particular shape (a window, a checksum, no recorded size).

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// Sets `parameters` in order on a fresh context; a parameter zstd refuses fails the calling test,
// as does a failed compression, which gives an empty frame.
inline std::vector<std::uint8_t> frame_with(
    const std::vector<std::uint8_t>& body,
    std::initializer_list<std::pair<ZSTD_cParameter, int>> parameters) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    EXPECT_NE(context, nullptr);
    for (const auto& [parameter, value] : parameters) {
        EXPECT_EQ(ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value)), 0u)
            << "parameter " << parameter << " = " << value;
    }
    std::vector<std::uint8_t> frame(ZSTD_compressBound(body.size()));
    const std::size_t size =
        ZSTD_compress2(context, frame.data(), frame.size(), body.data(), body.size());
    ZSTD_freeCCtx(context);
    EXPECT_EQ(ZSTD_isError(size), 0u) << ZSTD_getErrorName(size);
    frame.resize(ZSTD_isError(size) != 0 ? 0 : size);
    return frame;
}
