#pragma once

// What the benchmark's reference programs share: the few header facts they need, and plain
// POSIX file I/O that reports its failures on standard error under the program's own name.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace bench {

constexpr std::size_t HEADER_SIZE = 2048;
constexpr std::size_t VERSION_OFFSET = 4;
constexpr std::size_t SIZE_OFFSET = 8;
constexpr std::uint64_t MAX_MAP_SIZE = 2147483647;
constexpr std::uint32_t COMPRESSED_MARKER = 0x861A0000;
constexpr int LEVEL = 19;
constexpr std::size_t MAX_IO_CHUNK = std::size_t{1} << 30;  // Linux caps one call near 2 GiB

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store_le32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline bool fail(const char* what, const char* name) {
    std::fprintf(stderr, "%s: %s %s: %s\n", program_invocation_short_name, what, name,
                 std::strerror(errno));
    return false;
}

inline bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, std::min(size - done, MAX_IO_CHUNK));
        if (put <= 0 && !(put < 0 && errno == EINTR)) {
            return false;
        }
        done += put > 0 ? static_cast<std::size_t>(put) : 0;
    }
    return true;
}

// Reads exactly `size` bytes, going on after short reads and interruptions.
inline bool read_exactly(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, std::min(size - done, MAX_IO_CHUNK));
        if (got <= 0 && !(got < 0 && errno == EINTR)) {
            return false;
        }
        done += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    return true;
}

inline bool write_file(const char* name, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail("cannot create", name);
    }
    const bool written = write_all(fd, data, size);
    if (::close(fd) != 0 || !written) {
        return fail("cannot write", name);
    }
    return true;
}

}  // namespace bench
