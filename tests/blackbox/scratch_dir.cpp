/*
 * Builds throwaway directories for black-box tests and turns their contents into comparable
 * values. A test lays out inputs through ScratchDir, whose methods resolve names against one root
 * path. take_snapshot then walks that tree into a map from relative path to Entry, and
 * snapshot_diff puts two such maps into words. Setup errors go through check as nonfatal test
 * failures, so execution continues after them. Snapshots are plain values with no tie to the
 * directory, so one taken before a run can be held against one taken after it.
 */
#include "scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

// Files above this size are compared by size, time and their two ends, so a
// sparse 2 GiB input is never read whole.
constexpr off_t WHOLE_FILE_LIMIT = 64 << 20;
// Bytes taken from each end of a large file: 64 KiB, far below the limit above, so the head and
// tail samples can't overlap.
constexpr size_t END_SAMPLE = 65536;

// ADD_FAILURE doesn't leave the calling function, so a caller that can't go on must return by
// itself, as write does when it has no descriptor.
void check(bool ok, const std::string& what) {
    if (!ok)
        ADD_FAILURE() << "scratch setup failed: " << what << ": " << std::strerror(errno);
}

// The buffer is allocated at full length, then cut to what was really read; a file that can't be
// opened gives an empty string.
std::string read_range(const fs::path& file, off_t offset, size_t length) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(offset);
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

std::string file_content(const fs::path& file, const struct stat& info) {
    if (info.st_size <= WHOLE_FILE_LIMIT)
        return read_range(file, 0, static_cast<size_t>(info.st_size));
    // The digest includes the modification time, so a large file matches only an entry that was
    // itself taken from disk, not one built by regular_entry from bytes.
    std::ostringstream digest;
    digest << "large file: " << info.st_size << " bytes, modified " << info.st_mtim.tv_sec << "."
           << info.st_mtim.tv_nsec << ", head ";
    digest << read_range(file, 0, END_SAMPLE) << ", tail "
           << read_range(file, info.st_size - static_cast<off_t>(END_SAMPLE), END_SAMPLE);
    return digest.str();
}

Entry describe(const fs::path& file, const struct stat& info) {
    Entry entry;
    // 07777 keeps the setuid, setgid and sticky bits along with the nine permission bits. Kinds
    // not matched below keep the default, EntryKind::other.
    entry.mode = tool_config().windows ? 0 : info.st_mode & 07777;
    if (S_ISREG(info.st_mode)) {
        entry.kind = EntryKind::regular;
        entry.content = file_content(file, info);
    } else if (S_ISDIR(info.st_mode)) {
        entry.kind = EntryKind::directory;
    } else if (S_ISLNK(info.st_mode)) {
        entry.kind = EntryKind::symlink;
        entry.content = fs::read_symlink(file).string();
        // A link's own permission bits carry no useful meaning, so they are dropped and only its
        // target is compared.
        entry.mode = 0;
    } else if (S_ISFIFO(info.st_mode)) {
        entry.kind = EntryKind::fifo;
    }
    return entry;
}

void walk(const fs::path& dir, const std::string& prefix, Snapshot& into) {
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator(dir, error)) {
        struct stat info {};
        // lstat reports a symlink as itself. With stat, a link to a directory would be descended
        // into, and a link to its own parent would recurse without end.
        if (lstat(item.path().c_str(), &info) != 0)
            continue;
        // Names grow by prefix: inside "sub" the prefix is "sub/", so "file" is stored as
        // "sub/file". The top directory gets no entry of its own.
        std::string name = prefix + item.path().filename().string();
        into[name] = describe(item.path(), info);
        if (S_ISDIR(info.st_mode))
            walk(item.path(), name + "/", into);
    }
    if (error)
        ADD_FAILURE() << "cannot list " << dir << ": " << error.message();
}

const char* kind_name(EntryKind kind) {
    switch (kind) {
        case EntryKind::regular:
            return "regular file";
        case EntryKind::directory:
            return "directory";
        case EntryKind::symlink:
            return "symlink";
        case EntryKind::fifo:
            return "fifo";
        case EntryKind::other:
            return "other";
    }
    return "?";
}

std::string describe_entry(const Entry& entry) {
    std::ostringstream text;
    // Modes print in octal, so 0644 shows as 644; the switch back to decimal keeps later numbers
    // readable.
    text << kind_name(entry.kind) << " mode " << std::oct << entry.mode << std::dec;
    if (entry.kind == EntryKind::regular)
        text << ", " << describe_bytes(entry.content);
    if (entry.kind == EntryKind::symlink)
        text << " -> " << entry.content;
    return text.str();
}

// When one string is a prefix of the other, the offset is the shorter length: "ab" against "abc"
// gives 2.
std::string first_difference(const std::string& expected, const std::string& actual) {
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return " (first difference at byte " + std::to_string(at) + ")";
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mapcomp-blackbox-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    check(mkdtemp(buffer.data()) != nullptr, "mkdtemp " + pattern);
    root_ = fs::path(buffer.data());
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports failure without throwing, which matters because an exception
    // leaving a destructor ends the program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes, mode_t mode) const {
    fs::path file = root_ / name;
    // The file starts as 0600 and gets its real mode only after the data is in. That lets a test
    // create a read-only file, and fchmod, unlike open, isn't narrowed by the umask.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "create " + name);
    if (fd < 0)
        return;
    check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "write " + name);
    check(fchmod(fd, mode) == 0, "chmod " + name);
    check(close(fd) == 0, "close " + name);
}

std::string ScratchDir::read(const std::string& name) const {
    fs::path file = root_ / name;
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ScratchDir::make_dir(const std::string& name, mode_t mode) const {
    fs::path dir = root_ / name;
    // mkdir masks the mode with the umask, so 0777 under umask 022 would become 0755; the chmod
    // sets the exact bits.
    check(mkdir(dir.c_str(), mode) == 0 && chmod(dir.c_str(), mode) == 0, "mkdir " + name);
}

void ScratchDir::make_fifo(const std::string& name) const {
    fs::path fifo = root_ / name;
    check(mkfifo(fifo.c_str(), 0644) == 0, "mkfifo " + name);
}

// The target is stored as given, not joined to the root, so a relative one resolves from the
// link's own directory, and it need not exist.
void ScratchDir::make_symlink(const std::string& name, const std::string& target) const {
    fs::path link = root_ / name;
    check(symlink(target.c_str(), link.c_str()) == 0, "symlink " + name);
}

void ScratchDir::set_mode(const std::string& name, mode_t mode) const {
    fs::path file = root_ / name;
    check(chmod(file.c_str(), mode) == 0, "chmod " + name);
}

void ScratchDir::write_sparse(const std::string& name, const std::string& head, off_t size) const {
    write(name, head);
    fs::path file = root_ / name;
    // Extending a file this way adds zero bytes without writing them. A size below the head's
    // length would cut the head instead.
    check(truncate(file.c_str(), size) == 0, "truncate " + name);
}

void ScratchDir::open_to_everyone() const {
    // mkdtemp creates the directory with mode 0700, which shuts out other users until this call.
    check(chmod(root_.c_str(), 0777) == 0, "chmod scratch directory");
}

Snapshot take_snapshot(const ScratchDir& dir) {
    Snapshot snapshot;
    walk(dir.path(), "", snapshot);
    return snapshot;
}

Entry regular_entry(const std::string& bytes, unsigned mode) {
    // Mode is zeroed under the same condition as in describe, so a hand-built entry can equal one
    // read from disk.
    return Entry{EntryKind::regular, bytes, tool_config().windows ? 0 : mode};
}

std::string snapshot_diff(const Snapshot& expected, const Snapshot& actual) {
    std::ostringstream diff;
    for (const auto& [name, entry] : expected) {
        auto found = actual.find(name);
        if (found == actual.end()) {
            diff << "  missing " << name << ": expected " << describe_entry(entry) << "\n";
        } else if (!(found->second == entry)) {
            diff << "  " << name << ": expected " << describe_entry(entry) << "\n    but found "
                 << describe_entry(found->second);
            if (entry.kind == found->second.kind && entry.kind == EntryKind::regular)
                diff << first_difference(entry.content, found->second.content);
            diff << "\n";
        }
    }
    // The first pass finds missing and changed names; names present only in actual need this
    // second one.
    for (const auto& [name, entry] : actual) {
        if (expected.count(name) == 0)
            diff << "  unexpected " << name << ": " << describe_entry(entry) << "\n";
    }
    return diff.str();
}

std::string byte_difference(const std::string& expected, const std::string& actual) {
    if (expected == actual)
        return "";
    return "expected " + describe_bytes(expected) + ", got " + describe_bytes(actual) +
           first_difference(expected, actual);
}

std::string describe_bytes(const std::string& bytes) {
    std::ostringstream text;
    text << bytes.size() << " bytes";
    if (bytes.empty())
        return text.str();
    text << " [";
    const size_t shown = bytes.size() < 24 ? bytes.size() : 24;
    for (size_t i = 0; i < shown; ++i) {
        static const char* digits = "0123456789abcdef";
        // Without the unsigned cast a byte such as 0xff could be negative and index outside the
        // digit table. The two halves give the hex digits: "A\n" becomes "2 bytes [41 0a]".
        auto byte = static_cast<unsigned char>(bytes[i]);
        text << (i == 0 ? "" : " ") << digits[byte >> 4] << digits[byte & 15];
    }
    text << (shown < bytes.size() ? " ...]" : "]");
    return text.str();
}
