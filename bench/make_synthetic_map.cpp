// make_synthetic_map: makes the benchmark's maps, each a standard-layout header (version 609,
// uncompressed) followed by a body.
//
//   make_synthetic_map synthetic <out> <bytes> [seed]   a body that compresses like map data
//   make_synthetic_map wrap <out> <body-file>            the file's bytes as the body
//   make_synthetic_map zeros <out> <bytes>               an all-zero body, left as a sparse hole
//
// <bytes> is the size of the whole map, header included. The synthetic body depends only on the
// size and the seed: the generator is a fixed integer PRNG, so every machine makes the same bytes.
// It is a sequence of regions of a few KiB to a few hundred KiB, each of one kind:
//   text    words drawn from a fixed vocabulary with a skewed frequency (scripts, names, tags)
//   table   fixed-stride records of counters, small-step coordinates and flags (geometry, indices)
//   pixels  bytes of low entropy that rarely repeat exactly (already-encoded textures, sound)
//   noise   uniformly random bytes (compressed resources): zstd cannot shrink them
//   zeros   padding
//   repeat  a copy of an earlier stretch, sometimes beyond zstd's window (duplicated resources)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_io.h"

namespace {

using bench::fail;
using bench::HEADER_SIZE;
using bench::MAX_MAP_SIZE;
using bench::store_le32;
using bench::write_all;

std::array<std::uint8_t, HEADER_SIZE> standard_header(std::uint32_t map_size) {
    std::array<std::uint8_t, HEADER_SIZE> header{};
    store_le32(&header[0x000], 0x68656164);  // head magic
    store_le32(&header[0x004], 609);         // cache version, not compressed
    store_le32(&header[0x008], map_size);    // uncompressed size, header included
    store_le32(&header[0x7FC], 0x666F6F74);  // foot magic
    return header;
}

// splitmix64: small, fast and the same on every platform.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound); the tiny modulo bias does not matter here.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    // Skewed towards 0: a rough Zipf law over [0, bound).
    std::size_t skewed(std::size_t bound) {
        const std::size_t a = below(bound);
        const std::size_t b = below(bound);
        const std::size_t c = below(bound);
        return std::min({a, b, c}) * std::min({a, b, c}) / bound;
    }

  private:
    std::uint64_t state_;
};

class BodyMaker {
  public:
    explicit BodyMaker(std::uint64_t seed) : random_(seed) { make_vocabulary(); }

    // Appends one region of at most `room` bytes to `out`.
    void region(std::vector<std::uint8_t>& out, std::size_t room) {
        const std::size_t length = std::min(room, std::size_t{4096} << random_.below(7));
        const std::size_t kind = random_.below(100);
        if (kind < 28) {
            text(out, length);
        } else if (kind < 60) {
            table(out, length);
        } else if (kind < 78) {
            pixels(out, length);
        } else if (kind < 86) {
            noise(out, length);
        } else if (kind < 92) {
            out.insert(out.end(), length, 0);
        } else {
            repeat(out, length);
        }
    }

  private:
    void make_vocabulary() {
        static constexpr std::string_view syllables[] = {
            "ka", "ro",  "mi", "te",  "shi", "lan", "dor", "vex", "ul", "an",  "qu",
            "is", "tor", "el", "gar", "on",  "fi",  "ne",  "bri", "zo", "sta", "ch"};
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            const std::size_t count = 1 + random_.below(4);
            for (std::size_t s = 0; s < count; ++s) {
                word += syllables[random_.below(std::size(syllables))];
            }
            vocabulary_.push_back(word);
        }
    }

    void text(std::vector<std::uint8_t>& out, std::size_t length) {
        static constexpr char separators[] = {' ', ' ', ' ', ' ', '_', '\\', '.', '\n', ','};
        const std::size_t end = out.size() + length;
        while (out.size() < end) {
            const std::string& word = vocabulary_[random_.skewed(vocabulary_.size())];
            out.insert(out.end(), word.begin(), word.end());
            out.push_back(static_cast<std::uint8_t>(separators[random_.below(sizeof separators)]));
        }
        out.resize(end);
    }

    void table(std::vector<std::uint8_t>& out, std::size_t length) {
        const std::size_t stride = 12 + 4 * random_.below(12);
        const std::size_t end = out.size() + length;
        std::uint32_t index = static_cast<std::uint32_t>(random_.below(1 << 16));
        std::array<std::int32_t, 3> position{};
        std::vector<std::uint8_t> record(stride, 0);
        while (out.size() < end) {
            store_le32(record.data(), index++);
            for (std::size_t axis = 0; axis < 3 && 4 + 4 * axis + 4 <= stride; ++axis) {
                position[axis] += static_cast<std::int32_t>(random_.below(257)) - 128;
                const float coordinate = static_cast<float>(position[axis]) / 64.0f;
                std::uint32_t bits = 0;
                std::memcpy(&bits, &coordinate, 4);
                store_le32(record.data() + 4 + 4 * axis, bits);
            }
            if (stride >= 20) {
                record[16] = static_cast<std::uint8_t>(1u << random_.below(6));
            }
            out.insert(out.end(), record.begin(), record.end());
        }
        out.resize(end);
    }

    void pixels(std::vector<std::uint8_t>& out, std::size_t length) {
        std::uint8_t level = static_cast<std::uint8_t>(random_.next());
        for (std::size_t i = 0; i < length; i += 8) {
            const std::uint64_t bits = random_.next();
            for (std::size_t b = 0; b < 8 && i + b < length; ++b) {
                // Small steps around a slowly moving level: about 4 bits of entropy a byte.
                level = static_cast<std::uint8_t>(level + ((bits >> (8 * b)) & 0x0F) - 7);
                out.push_back(level);
            }
        }
    }

    void noise(std::vector<std::uint8_t>& out, std::size_t length) {
        for (std::size_t i = 0; i < length; i += 8) {
            const std::uint64_t bits = random_.next();
            for (std::size_t b = 0; b < 8 && i + b < length; ++b) {
                out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
            }
        }
    }

    // A copy of an earlier stretch of this chunk.
    void repeat(std::vector<std::uint8_t>& out, std::size_t length) {
        if (out.size() < length) {
            noise(out, length);
            return;
        }
        const std::size_t from = random_.below(out.size() - length + 1);
        for (std::size_t i = 0; i < length; ++i) {
            out.push_back(out[from + i]);
        }
    }

    Random random_;
    std::vector<std::string> vocabulary_;
};

class Output {
  public:
    explicit Output(const char* name)
        : name_(name), fd_(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~Output() {
        if (fd_ >= 0) {
            (void)::close(fd_);  // only reached after a failure already reported
        }
    }
    bool opened() const { return fd_ >= 0 || fail("cannot create", name_); }
    bool write(const std::uint8_t* data, std::size_t size) {
        return write_all(fd_, data, size) || fail("cannot write", name_);
    }
    bool extend_to(std::uint64_t size) {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || fail("cannot extend", name_);
    }
    bool close() { return ::close(std::exchange(fd_, -1)) == 0 || fail("cannot close", name_); }

  private:
    const char* name_;
    int fd_;
};

bool make_synthetic(const char* name, std::uint64_t size, std::uint64_t seed) {
    Output out(name);
    const auto header = standard_header(static_cast<std::uint32_t>(size));
    if (!out.opened() || !out.write(header.data(), header.size())) {
        return false;
    }
    // Made and written in chunks; a repeat reaches back within its own chunk only, which is
    // 16 MiB, twice the window zstd uses at level 19.
    constexpr std::size_t CHUNK = std::size_t{16} << 20;
    BodyMaker maker(seed);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(CHUNK);
    std::uint64_t left = size - HEADER_SIZE;
    while (left > 0) {
        const std::size_t target = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
        chunk.clear();
        while (chunk.size() < target) {
            maker.region(chunk, target - chunk.size());
        }
        if (!out.write(chunk.data(), chunk.size())) {
            return false;
        }
        left -= chunk.size();
    }
    return out.close();
}

bool make_wrapped(const char* name, const char* body_name) {
    const int in = ::open(body_name, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return fail("cannot open", body_name);
    }
    const off_t body_size = ::lseek(in, 0, SEEK_END);
    if (body_size <= 0 || ::lseek(in, 0, SEEK_SET) != 0 ||
        static_cast<std::uint64_t>(body_size) > MAX_MAP_SIZE - HEADER_SIZE) {
        (void)::close(in);
        return fail("unusable size of", body_name);
    }
    Output out(name);
    const auto header = standard_header(
        static_cast<std::uint32_t>(HEADER_SIZE + static_cast<std::size_t>(body_size)));
    bool ok = out.opened() && out.write(header.data(), header.size());
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0 || fail("cannot read", body_name);
            break;
        }
        ok = out.write(buffer.data(), static_cast<std::size_t>(got));
    }
    const bool closed = ::close(in) == 0 || fail("cannot close", body_name);
    return ok && closed && out.close();
}

bool make_zeros(const char* name, std::uint64_t size) {
    Output out(name);
    const auto header = standard_header(static_cast<std::uint32_t>(size));
    return out.opened() && out.write(header.data(), header.size()) && out.extend_to(size) &&
           out.close();
}

bool parse_number(const char* text, std::uint64_t& value) {
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, value);
    return error == std::errc{} && last == end;
}

bool parse_size(const char* text, std::uint64_t& size) {
    if (!parse_number(text, size) || size <= HEADER_SIZE || size > MAX_MAP_SIZE) {
        std::fprintf(stderr, "make_synthetic_map: size must be 2049 to %llu bytes: %s\n",
                     static_cast<unsigned long long>(MAX_MAP_SIZE), text);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    std::uint64_t size = 0;
    std::uint64_t seed = 20240609;
    bool ok = false;
    if (mode == "synthetic" && (argc == 4 || argc == 5)) {
        ok = parse_size(argv[3], size) && (argc == 4 || parse_number(argv[4], seed)) &&
             make_synthetic(argv[2], size, seed);
    } else if (mode == "wrap" && argc == 4) {
        ok = make_wrapped(argv[2], argv[3]);
    } else if (mode == "zeros" && argc == 4) {
        ok = parse_size(argv[3], size) && make_zeros(argv[2], size);
    } else {
        std::fprintf(stderr,
                     "usage: make_synthetic_map synthetic <out> <bytes> [seed]\n"
                     "       make_synthetic_map wrap <out> <body-file>\n"
                     "       make_synthetic_map zeros <out> <bytes>\n");
        return 2;
    }
    return ok ? 0 : 1;
}
