// Linked into the test build of the tool only (tests/blackbox/CMakeLists.txt): the linker sends
// the core's calls of ZSTD_compress2 here (-Wl,--wrap), and this flips one byte in the middle of
// every frame it makes. The shipped core holds nothing of this; the suite shows with it that a
// frame that does not restore the map never reaches the disk.

#include <zstd.h>

#include <cstddef>
#include <cstdint>

extern "C" {

std::size_t __real_ZSTD_compress2(ZSTD_CCtx* context, void* into, std::size_t capacity,
                                  const void* from, std::size_t size);

std::size_t __wrap_ZSTD_compress2(ZSTD_CCtx* context, void* into, std::size_t capacity,
                                  const void* from, std::size_t size) {
    const std::size_t written = __real_ZSTD_compress2(context, into, capacity, from, size);
    if (ZSTD_isError(written) == 0 && written > 0) {
        static_cast<std::uint8_t*>(into)[written / 2] ^= 0x01;
    }
    return written;
}

}  // extern "C"
