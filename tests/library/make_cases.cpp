// Writes the maps the library tests convert, one of every kind the command line's conformance
// cases use (converted, warned about, refused), and cases.txt: one "<verb> <map> <status name>"
// per line. The maps come from the black-box suite's own builder, independent of the code under
// test; what the tool makes of each is recorded next to them by run_installed.sh.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "map_builder.h"
#include "zstd_frames.h"

namespace {

// Sets the two fields that differ from map to map; the others keep the defaults of HeaderFields.
HeaderFields version(uint32_t cache_version, Layout layout = Layout::standard) {
    HeaderFields fields;
    fields.layout = layout;
    fields.cache_version = cache_version;
    return fields;
}

// Overwrites the four bytes at offset 8, the size the header declares, in little-endian order. The
// body is left alone, so the declared size can be made to disagree with the real one. The map must
// be at least 8 bytes long, or replace throws.
std::string with_size(std::string map, uint32_t size) {
    map.replace(0x008, 4, store_le32(size));
    return map;
}

// XOR with a nonzero value changes the byte whatever it was, so the damage is certain. The string
// must not be empty, because back() needs a last byte.
std::string flip_last_byte(std::string bytes) {
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The folder must already exist, since opening a stream does not create it.
    std::ofstream cases(folder + "/cases.txt", std::ios::binary);
    // The temporary stream is closed at the end of the statement, so each map is written out
    // before the next begins. Binary mode keeps newline bytes in the body as they are.
    const auto map = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
    // The test reads these lines back with sscanf and splits them at white space, so no part may
    // contain a space. A name may have up to 255 characters, a verb or status up to 63.
    const auto use = [&](const std::string& verb, const std::string& name,
                         const std::string& status) {
        cases << verb << ' ' << name << ' ' << status << '\n';
    };

    const std::string body = sample_body(300000);
    HeaderFields dirty = version(609);
    dirty.dirty = true;
    HeaderFields lua = version(7);
    lua.lua_script_marker = 1;
    const HeaderFields demo = version(6, Layout::demo);
    FrameOptions nineteen;
    nineteen.level = 19;
    // One frame of the shared body serves every packed map below, so those maps differ just in
    // their headers or in the damage done on purpose.
    const std::string frame = make_frame(body, nineteen);

    map("standard.map", plain_map(version(7), body));
    map("dirty609.map", plain_map(dirty, sample_body(70000, "random", 3)));
    map("demo.map", plain_map(demo, body));
    map("lua.map", plain_map(lua, body));
    map("compressed.map", packed_map(version(609), body, frame));
    map("compressed_demo.map", packed_map(demo, body, frame));
    map("compressed_lua.map", packed_map(lua, body, frame));
    for (const char* name : {"standard.map", "dirty609.map", "demo.map", "lua.map"}) {
        use("compress", name, "ok");
    }
    for (const char* name : {"compressed.map", "compressed_demo.map", "compressed_lua.map"}) {
        use("decompress", name, "ok");
    }

    map("empty.map", "");
    // One byte less than the 2048 of a header, the longest input still refused as too short.
    map("short.map", plain_map(version(7), body).substr(0, 2047));
    // 5000 bytes are more than a header, so this map gets past the length check and is refused for
    // its content.
    map("garbage.map", sample_body(5000, "random", 9));
    map("xbox.map", plain_map(version(5), body));
    map("version6.map", plain_map(version(6), body));
    map("mcc.map", plain_map(version(13), body));
    map("demo7.map", plain_map(version(7, Layout::demo), body));
    map("unknown.map", plain_map(version(610), body));
    map("unknown_marked.map", packed_map(version(8), body, frame));
    map("header_only.map", build_header(version(7)));
    // 0x80000000 has the top bit set, so it is negative when read as a signed 32-bit number.
    map("size_negative.map", with_size(packed_map(version(7), body, frame), 0x80000000));
    // The header promises one byte more than the frame restores. The size itself is plausible, so
    // the mismatch comes out only while decompressing, hence could_not_decompress and not
    // invalid_uncompressed_size.
    map("size_one_more.map", with_size(packed_map(version(7), body, frame),
                                       static_cast<uint32_t>(HEADER_BYTES + body.size() + 1)));
    // The header stays valid and only the frame's last byte is wrong, so the refusal has to come
    // from the decompression.
    map("corrupt.map", packed_map(version(7), body, flip_last_byte(frame)));
    use("compress", "empty.map", "cannot_read_input");
    use("compress", "short.map", "not_a_cache_file");
    use("decompress", "short.map", "not_a_cache_file");
    use("compress", "garbage.map", "invalid_header");
    use("compress", "xbox.map", "xbox_map");
    use("decompress", "version6.map", "version6_not_demo");
    use("compress", "mcc.map", "mcc_cea_map");
    use("compress", "demo7.map", "demo_wrong_version");
    use("compress", "unknown.map", "unknown_version");
    use("decompress", "unknown_marked.map", "unknown_version");
    // These two are sound maps given the wrong verb; each converts with the other one above.
    use("compress", "compressed.map", "already_compressed");
    use("decompress", "standard.map", "not_compressed");
    use("compress", "header_only.map", "invalid_uncompressed_size");
    use("decompress", "size_negative.map", "invalid_uncompressed_size");
    use("decompress", "size_one_more.map", "could_not_decompress");
    use("decompress", "corrupt.map", "could_not_decompress");
    return cases.good() ? EXIT_SUCCESS : EXIT_FAILURE;
}
