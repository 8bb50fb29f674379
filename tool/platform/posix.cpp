#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "tool/platform/platform.h"
#include "tool/platform/posix_signals.h"

namespace mapcomp {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            (void)::close(fd_);  // only reached on a path that already failed
        }
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    int fd_;
};

bool is_regular_file(const std::string& name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Linux caps one read or write at a little under 2 GiB; larger requests come back short.
constexpr std::size_t MAX_IO_CHUNK = std::size_t{1} << 30;

// Runs `transfer(at, size, done)` until `size` bytes are through, going on after short counts
// and interruptions; false on an error or when nothing more comes.
template <class Transfer>
bool transfer_all(std::size_t size, Transfer transfer) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t moved = transfer(done, std::min(size - done, MAX_IO_CHUNK));
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

bool read_all_at(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    return transfer_all(size, [&](std::size_t done, std::size_t chunk) {
        return ::pread(fd, data + done, chunk, static_cast<off_t>(offset + done));
    });
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    return transfer_all(bytes.size(), [&](std::size_t done, std::size_t chunk) {
        return ::write(fd, bytes.data() + done, chunk);
    });
}

// Writes at an explicit offset: a replacement counts what it has written, which its writeback
// hint needs anyway, so the file's own position plays no part.
bool write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    return transfer_all(bytes.size(), [&](std::size_t done, std::size_t chunk) {
        return ::pwrite(fd, bytes.data() + done, chunk, offset + static_cast<off_t>(done));
    });
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> read_link(const std::string& path, std::size_t size_hint) {
    std::vector<char> target(size_hint + 1);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            return std::string(target.data(), static_cast<std::size_t>(length));
        }
        target.resize(target.size() * 2);  // the link changed under us and grew
    }
}

// Follows symbolic links to the name that is finally replaced, so a link stays a link. A name
// that is not a link, or does not exist, comes back unchanged; a loop of links, or a name that
// cannot be asked whether it is a link, gives nothing: taken for a file, a link would be replaced.
std::optional<std::string> follow_links(std::string path) {
    constexpr int MAX_LINK_HOPS = 40;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            return errno == ENOENT ? std::optional<std::string>(path) : std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) {
            return path;
        }
        std::optional<std::string> target =
            read_link(path, static_cast<std::size_t>(std::max<off_t>(status.st_size, 64)));
        if (!target || target->empty()) {
            return std::nullopt;
        }
        path = target->front() == '/' ? *target : directory_of(path) + "/" + *target;
    }
    return std::nullopt;
}

// Blocks the interrupt signals in this thread for a scope. The threads the tool starts block them
// for good, so while this is held no interrupt is handled at all.
class BlockedInterrupts {
  public:
    BlockedInterrupts() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : INTERRUPT_SIGNALS) {
            sigaddset(&set, s);
        }
        (void)::pthread_sigmask(SIG_BLOCK, &set, &previous_);  // cannot fail with valid arguments
    }
    ~BlockedInterrupts() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedInterrupts(const BlockedInterrupts&) = delete;
    BlockedInterrupts& operator=(const BlockedInterrupts&) = delete;

  private:
    sigset_t previous_;
};

// A temporary file beside the target, removed on every path except a successful rename.
class TempFile {
  public:
    // With the interrupts cleaned here, called on the main thread: an interrupt's handler runs
    // nowhere else.
    static std::optional<TempFile> create_beside(const std::string& target, Interrupts interrupts) {
        const std::string pattern = directory_of(target) + "/.mapcomp-XXXXXX";
        auto path = std::make_unique<char[]>(pattern.size() + 1);
        std::copy(pattern.begin(), pattern.end(), path.get());
        path[pattern.size()] = '\0';
        if (interrupts == Interrupts::left_to_caller) {
            // Nothing global is touched: conversions on other threads make their own.
            const int fd = ::mkostemp(path.get(), O_CLOEXEC);
            if (fd < 0) {
                return std::nullopt;
            }
            return TempFile(FileDescriptor(fd), std::move(path), false);
        }
        const BlockedInterrupts blocked;  // handed to the interrupt's cleanup before it can act
        const int fd = ::mkostemp(path.get(), O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        set_interrupt_temp_file(path.get());
        return TempFile(FileDescriptor(fd), std::move(path), true);
    }

    TempFile(TempFile&& other) noexcept
        : fd_(std::move(other.fd_)),
          path_(std::move(other.path_)),
          armed_(other.armed_),
          live_(std::exchange(other.live_, false)) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (live_) {
            (void)::unlink(path_.get());  // best effort on a path that already failed
            disarm_signal_cleanup();
        }
    }

    FileDescriptor& fd() { return fd_; }

    bool rename_to(const std::string& target) {
        if (::rename(path_.get(), target.c_str()) != 0) {
            return false;
        }
        live_ = false;
        disarm_signal_cleanup();
        return true;
    }

  private:
    TempFile(FileDescriptor fd, std::unique_ptr<char[]> path, bool armed)
        : fd_(std::move(fd)), path_(std::move(path)), armed_(armed) {}

    void disarm_signal_cleanup() const {
        if (armed_) {
            clear_interrupt_temp_file();
        }
    }

    FileDescriptor fd_;
    std::unique_ptr<char[]> path_;  // where the interrupt's cleanup reads it: it never moves
    bool armed_;                    // known to the interrupt's cleanup
    bool live_ = true;
};

// The umask, read without setting it where the system can tell (Linux since 4.7): setting it to
// read it would change it for a moment for every thread of a program that embeds the library.
std::optional<mode_t> umask_as_reported() {
#if defined(__linux__)
    FileDescriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    std::array<char, 4096> text{};
    if (!status.valid() || ::read(status.get(), text.data(), text.size() - 1) <= 0) {
        return std::nullopt;
    }
    const char* field = std::strstr(text.data(), "\nUmask:");
    if (field == nullptr) {
        return std::nullopt;
    }
    return static_cast<mode_t>(std::strtoul(field + 7, nullptr, 8));
#else
    return std::nullopt;
#endif
}

mode_t creation_mode() {
    if (const std::optional<mode_t> mask = umask_as_reported()) {
        return 0666 & ~*mask;
    }
    const mode_t mask = ::umask(0);
    (void)::umask(mask);
    return 0666 & ~mask;
}

// The replacement takes the old file's owner and group where the system lets us, then its
// permission bits (after chown, which may clear set-id bits).
bool copy_ownership_and_mode(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // owner is root's to give
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Makes the rename itself durable. Some filesystems cannot sync a directory (EINVAL), and one
// that cannot be opened cannot be synced either; neither is a failure of the rename. Closing the
// directory cannot lose data, so its result does not count.
bool sync_directory(const std::string& directory) {
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return true;
    }
    const bool synced = ::fsync(dir.get()) == 0 || errno == EINVAL;
    (void)dir.close();
    return synced;
}

// The rename would get round an existing file's read-only mark, which is there precisely so
// that nothing overwrites it; refuse it as opening it for writing would.
bool may_write(const std::string& target) {
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

InputStamp stamp_of(const struct stat& status) {
    InputStamp stamp;
    stamp.volume = static_cast<std::uint64_t>(status.st_dev);
    stamp.file = static_cast<std::uint64_t>(status.st_ino);
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified = status.st_mtim.tv_sec;
    stamp.modified_fraction = status.st_mtim.tv_nsec;
    stamp.changed = status.st_ctim.tv_sec;
    stamp.changed_fraction = status.st_ctim.tv_nsec;
    return stamp;
}

enum class Lease { taken, refused_in_use, unavailable };

// A read lease cannot be had while any process has the file open for writing (EAGAIN). Any other
// refusal (a map owned by another user, a filesystem without leases, leases turned off) leaves the
// status check alone to tell.
Lease take_lease(int fd) {
#if defined(F_SETLEASE)
    if (!set_lease(fd)) {
        return Lease::unavailable;
    }
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return Lease::taken;
    }
    const int error = errno;
    clear_lease();
    return error == EAGAIN ? Lease::refused_in_use : Lease::unavailable;
#else
    (void)fd;
    return Lease::unavailable;
#endif
}

}  // namespace

// Closing a file only read loses nothing, so its result does not count.
void InputFile::release() {
    if (std::exchange(leased, false)) {
        clear_lease();  // before the descriptor's number can be reused
    }
    if (native_ != INVALID) {
        (void)::close(static_cast<int>(std::exchange(native_, INVALID)));
    }
}

std::optional<bool> InputFile::close_unchanged() {
    const bool was_leased = leased;
    release();
    if (was_leased && lease_broken()) {
        return false;
    }
    struct stat now {};
    if (::stat(name_.c_str(), &now) != 0) {
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    }
    return stamp_of(now) == stamp;
}

Expected<InputFile, ReadFailure> open_input(const std::string& name, InputWatch watch) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return is_regular_file(name) ? ReadFailure::cannot_open : ReadFailure::not_a_file;
    }
    InputFile file(fd, name);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return ReadFailure::not_a_file;
    }
    if (watch == InputWatch::lease_and_status) {
        switch (take_lease(fd)) {
            case Lease::taken:
                file.leased = true;
                break;
            case Lease::refused_in_use:
                return ReadFailure::in_use;
            case Lease::unavailable:
                break;
        }
    }
    // Taken once nothing can change unnoticed: with the lease held, or as late as can be.
    if (::fstat(fd, &status) != 0) {
        return ReadFailure::not_a_file;
    }
    file.stamp = stamp_of(status);
    return file;
}

std::optional<std::uint64_t> input_size(const InputFile& file) {
    const off_t end = ::lseek(static_cast<int>(file.native()), 0, SEEK_END);
    if (end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

bool read_at(const InputFile& file, std::uint64_t offset, std::span<std::uint8_t> into) {
    return read_all_at(static_cast<int>(file.native()), into.data(), into.size(), offset);
}

WriteError write_error(WriteFailure failure) {
    return {failure, errno};
}

OutputKind output_kind(const std::string& name) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        return errno == ENOENT ? OutputKind::replaced : OutputKind::unknown;
    }
    return S_ISREG(status.st_mode) ? OutputKind::replaced : OutputKind::direct;
}

Expected<Replaced, WriteError> write_directly(const std::string& name,
                                              std::span<const std::uint8_t> bytes) {
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        return write_error(WriteFailure::cannot_open);
    }
    if (!write_all(fd.get(), bytes) || !fd.close()) {
        return write_error(WriteFailure::cannot_write);
    }
    return Replaced::durably;
}

struct Replacement::State {
    TempFile temp;
    std::string target;
    bool replaces_a_file;  // a new name needs no sync: there is nothing to lose if it is lost
    off_t size = 0;        // written so far
};

Replacement::Replacement(std::unique_ptr<State> state) : state_(std::move(state)) {}
Replacement::Replacement(Replacement&& other) noexcept = default;
Replacement::~Replacement() = default;

bool Replacement::write(std::span<const std::uint8_t> bytes) {
    const int fd = state_->temp.fd().get();
    if (!write_all_at(fd, bytes, state_->size)) {
        return false;
    }
#if defined(__linux__)
    // A replacement is synced before the rename. Starting its writeback piece by piece, while
    // the rest is still being made, leaves that sync little to wait for. Only a hint: the sync
    // is what counts, so a failure here changes nothing.
    if (state_->replaces_a_file) {
        (void)::sync_file_range(fd, state_->size, static_cast<off_t>(bytes.size()),
                                SYNC_FILE_RANGE_WRITE);
    }
#endif
    state_->size += static_cast<off_t>(bytes.size());
    return true;
}

Expected<Replaced, WriteError> Replacement::commit(const LastCheck& last_check) {
    State& state = *state_;
    // A replaced file's content must be on disk before its name points at it.
    const bool written =
        (!state.replaces_a_file || ::fsync(state.temp.fd().get()) == 0) && state.temp.fd().close();
    if (!written) {
        return write_error(WriteFailure::cannot_write);
    }
    if (const std::optional<WriteFailure> refused = last_check ? last_check() : std::nullopt) {
        return WriteError{*refused, 0};
    }
    if (!state.temp.rename_to(state.target)) {
        return write_error(WriteFailure::cannot_write);
    }
    // From here on the new map is in place and the old one is gone for good: whatever the
    // directory sync says, the run has converted the map.
    if (state.replaces_a_file && !sync_directory(directory_of(state.target))) {
        return Replaced::directory_not_synced;
    }
    return Replaced::durably;
}

Expected<Replacement, WriteError> begin_replacement(const std::string& name,
                                                    Interrupts interrupts) {
    const std::optional<std::string> target = follow_links(name);
    if (!target) {
        return write_error(WriteFailure::cannot_open);
    }
    struct stat existing {};
    const bool exists = ::stat(target->c_str(), &existing) == 0;
    // Only a name that does not exist is a new file: an existing one whose status is unknown
    // would get a new file's permissions, and a private map would become public.
    if ((!exists && errno != ENOENT) ||
        (exists && (!S_ISREG(existing.st_mode) || !may_write(*target)))) {
        return write_error(WriteFailure::cannot_open);
    }
    std::optional<TempFile> temp = TempFile::create_beside(*target, interrupts);
    if (!temp) {
        return write_error(WriteFailure::cannot_open);
    }
    const int fd = temp->fd().get();
    if (exists ? !copy_ownership_and_mode(fd, existing) : ::fchmod(fd, creation_mode()) != 0) {
        return write_error(WriteFailure::cannot_write);
    }
    return Replacement(std::make_unique<Replacement::State>(
        Replacement::State{std::move(*temp), *target, exists, 0}));
}

// A map's buffers are touched page by page as they are read or filled by zstd. With 4 KiB pages
// that is one fault per page (half a million for a 2 GiB map, more CPU than decompressing it);
// huge pages cut that 512-fold. zstd's level-19 tables are probed at random, where huge pages
// also save the page walks: about a tenth of the compression time. A refusal only leaves the
// block as it was, so the result is not checked.
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

void advise_huge_pages(void* block, std::size_t size) {
#if defined(MADV_HUGEPAGE)
    const auto first = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t start = (first + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (first + size) & ~(HUGE_PAGE - 1);
    if (start < end) {
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)size;
#endif
}

std::optional<ByteBuffer> allocate_map_buffer(std::size_t size) {
    std::optional<ByteBuffer> buffer = ByteBuffer::allocate_zeroed(size);
    if (buffer) {
        advise_huge_pages(buffer->data(), size);
    }
    return buffer;
}

// Large tables start on a huge-page boundary so that all of them can be backed by huge pages.
void* allocate_workspace(std::size_t size) {
    if (size < HUGE_PAGE) {
        return std::malloc(size);
    }
    const std::size_t rounded = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* block = std::aligned_alloc(HUGE_PAGE, rounded);
    if (block != nullptr) {
        advise_huge_pages(block, rounded);
    }
    return block;
}

void free_workspace(void* block) {
    std::free(block);
}

std::string_view path_separators() {
    return "/";
}

}  // namespace mapcomp
