#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <utility>

#include "tool/platform/platform.h"
#include "tool/platform/windows_text.h"

namespace mapcomp {
namespace {

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (valid()) {
            (void)::CloseHandle(handle_);  // only reached on a path that already failed
        }
    }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

  private:
    HANDLE handle_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One ReadFile or WriteFile call moves at most a DWORD's worth; stay well below it.
constexpr std::size_t MAX_IO_CHUNK = std::size_t{1} << 30;

enum class Kind { regular, directory, device };

// What an open handle refers to. A console, NUL or a pipe is not a disk file.
std::optional<Kind> kind_of(HANDLE handle, DWORD* attributes = nullptr) {
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
        return std::nullopt;
    }
    if (type != FILE_TYPE_DISK) {
        return Kind::device;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
    if (attributes != nullptr) {
        *attributes = info.dwFileAttributes;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::directory
                                                                   : Kind::regular;
}

// The last call failed because the name, or a folder on its way, does not exist.
bool name_is_missing() {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opens a name only to ask what it is (links followed). Needs no read access and never
// blocks, whatever the name refers to.
Handle open_for_query(const std::wstring& name) {
    return Handle(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Asked of the directory entry, as the C runtime's stat does, so a file that denies its
// reader every access is still a file. A link is followed by opening it for the question only.
bool is_regular_file(const std::wstring& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) == 0) {
        return false;
    }
    constexpr DWORD NOT_A_FILE = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return (data.dwFileAttributes & NOT_A_FILE) == 0;
    }
    const Handle handle = open_for_query(name);
    return handle.valid() && kind_of(handle.get()) == Kind::regular;
}

// Reads at an explicit offset, which a synchronous handle takes from the OVERLAPPED record:
// pieces of a body are read where the decoder needs them.
bool read_all_at(HANDLE handle, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min(size - done, MAX_IO_CHUNK));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        if (::ReadFile(handle, data + done, want, &got, &at) == 0 || got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

bool write_all(HANDLE handle, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        const auto want = static_cast<DWORD>(std::min(bytes.size() - done, MAX_IO_CHUNK));
        if (::WriteFile(handle, bytes.data() + done, want, &put, nullptr) == 0 || put == 0) {
            return false;
        }
        done += put;
    }
    return true;
}

// The directory part of a name as typed, separator included ("" for the current directory,
// "C:" for the current directory of drive C), so a file name can simply be appended.
std::wstring directory_prefix(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"/\\");
    if (separator != std::wstring::npos) {
        return path.substr(0, separator + 1);
    }
    if (path.size() >= 2 && path[1] == L':') {
        return path.substr(0, 2);
    }
    return L"";
}

std::optional<std::wstring> random_hex(std::size_t bytes) {
    std::uint8_t random[16]{};
    bytes = std::min(bytes, sizeof random);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random, static_cast<ULONG>(bytes),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return std::nullopt;
    }
    constexpr wchar_t DIGITS[] = L"0123456789abcdef";
    std::wstring hex;
    for (std::size_t i = 0; i < bytes; ++i) {
        hex += DIGITS[random[i] >> 4];
        hex += DIGITS[random[i] & 0x0F];
    }
    return hex;
}

// The temporary file's name, kept where the console control handler (which runs on a thread
// of its own) can reach it: Ctrl+C or closing the console must not leave it behind.
std::wstring g_temp_path;
std::atomic<bool> g_temp_armed{false};

BOOL WINAPI remove_temp_on_exit(DWORD /*event*/) {
    if (g_temp_armed.load(std::memory_order_acquire)) {
        // The temporary is open with FILE_SHARE_DELETE, so this marks it for deletion and it
        // goes when the process's handles close.
        (void)::DeleteFileW(g_temp_path.c_str());
    }
    return FALSE;  // let the default handling end the process
}

void arm_interrupt_cleanup(const std::wstring& path) {
    static const bool registered = ::SetConsoleCtrlHandler(remove_temp_on_exit, TRUE) != 0;
    (void)registered;  // without it only the interrupt cleanup is lost, not the write
    g_temp_path = path;
    g_temp_armed.store(true, std::memory_order_release);
}

void disarm_interrupt_cleanup() {
    g_temp_armed.store(false, std::memory_order_release);
}

// A temporary file beside the target, removed on every path except a successful move.
class TempFile {
  public:
    static std::optional<TempFile> create_beside(const std::wstring& target, DWORD attributes,
                                                 Interrupts interrupts) {
        constexpr int MAX_TRIES = 100;
        for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
            const std::optional<std::wstring> suffix = random_hex(8);
            if (!suffix) {
                return std::nullopt;
            }
            const std::wstring path = directory_prefix(target) + L".mapcomp-" + *suffix + L".tmp";
            Handle handle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                        CREATE_NEW, attributes, nullptr));
            if (handle.valid()) {
                const bool armed = interrupts == Interrupts::cleaned;
                if (armed) {
                    arm_interrupt_cleanup(path);
                }
                return TempFile(std::move(handle), path, armed);
            }
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    TempFile(TempFile&& other) noexcept
        : handle_(std::move(other.handle_)),
          path_(std::move(other.path_)),
          armed_(other.armed_),
          live_(std::exchange(other.live_, false)) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (live_) {
            if (handle_.valid()) {
                (void)handle_.close();
            }
            (void)::DeleteFileW(path_.c_str());  // best effort on a path that already failed
            disarm();
        }
    }

    Handle& handle() { return handle_; }

    // Atomic replacement; WRITE_THROUGH returns only once the move is on disk.
    bool move_to(const std::wstring& target) {
        if (::MoveFileExW(path_.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
            return false;
        }
        live_ = false;
        disarm();
        return true;
    }

  private:
    TempFile(Handle handle, std::wstring path, bool armed)
        : handle_(std::move(handle)), path_(std::move(path)), armed_(armed) {}

    void disarm() const {
        if (armed_) {
            disarm_interrupt_cleanup();
        }
    }

    Handle handle_;
    std::wstring path_;
    bool armed_;  // known to the console control handler
    bool live_ = true;
};

// The file that really gets replaced: for a symbolic link, the file it points to, so the link
// stays a link. Nothing when either question fails: a link taken for a file would be replaced
// itself.
std::optional<std::wstring> replacement_target(const std::wstring& name, HANDLE existing) {
    const DWORD own_attributes = ::GetFileAttributesW(name.c_str());
    if (own_attributes == INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    if ((own_attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return name;
    }
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(existing, final_path.data(),
                                                         static_cast<DWORD>(final_path.size()),
                                                         FILE_NAME_NORMALIZED);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < final_path.size()) {
            final_path.resize(length);
            return final_path;
        }
        final_path.resize(length);
    }
}

InputStamp stamp_of(const BY_HANDLE_FILE_INFORMATION& info) {
    InputStamp stamp;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.modified =
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

}  // namespace

// Closing a file only read loses nothing, so its result does not count.
void InputFile::release() {
    if (native_ != INVALID) {
        (void)::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, INVALID)));
    }
}

// The handle goes first: a file that is open cannot be replaced, not even one that lets others
// delete it. The name is then asked about by itself.
std::optional<bool> InputFile::close_unchanged() {
    release();
    const std::optional<std::wstring> wide = utf8_to_wide(name_);
    if (!wide) {
        return std::nullopt;
    }
    const Handle now = open_for_query(*wide);
    if (!now.valid()) {
        return name_is_missing() ? std::optional<bool>(false) : std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(now.get(), &info) == 0) {
        return std::nullopt;
    }
    return stamp_of(info) == stamp;
}

// No other program may write the map while it is open here (the share mode leaves writing out),
// and one that has it open for writing already keeps it from opening at all. Deleting stays
// shared, so another program may still rename or delete it; the check at the end notices.
Expected<InputFile, ReadFailure> open_input(const std::string& name, InputWatch /*watch*/) {
    const std::optional<std::wstring> wide = utf8_to_wide(name);
    if (!wide) {
        return ReadFailure::not_a_file;
    }
    const HANDLE handle =
        ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION && is_regular_file(*wide)) {
            return ReadFailure::in_use;
        }
        return is_regular_file(*wide) ? ReadFailure::cannot_open : ReadFailure::not_a_file;
    }
    InputFile file(reinterpret_cast<std::intptr_t>(handle), name);
    if (kind_of(handle) != Kind::regular) {
        return ReadFailure::not_a_file;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return ReadFailure::not_a_file;
    }
    file.stamp = stamp_of(info);
    return file;
}

std::optional<std::uint64_t> input_size(const InputFile& file) {
    LARGE_INTEGER end{};
    if (::GetFileSizeEx(reinterpret_cast<HANDLE>(file.native()), &end) == 0 || end.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end.QuadPart);
}

bool read_at(const InputFile& file, std::uint64_t offset, std::span<std::uint8_t> into) {
    return read_all_at(reinterpret_cast<HANDLE>(file.native()), into.data(), into.size(), offset);
}

std::optional<ByteBuffer> allocate_map_buffer(std::size_t size) {
    return ByteBuffer::allocate_zeroed(size);
}

void* allocate_workspace(std::size_t size) {
    return std::malloc(size);
}

void free_workspace(void* block) {
    std::free(block);
}

std::string_view path_separators() {
    return "/\\";
}

WriteError write_error(WriteFailure failure) {
    return {failure, static_cast<int>(::GetLastError())};
}

OutputKind output_kind(const std::string& name) {
    const std::optional<std::wstring> wide = utf8_to_wide(name);
    if (!wide) {
        return OutputKind::unknown;
    }
    const Handle existing = open_for_query(*wide);
    if (!existing.valid()) {
        return name_is_missing() ? OutputKind::replaced : OutputKind::unknown;
    }
    const std::optional<Kind> kind = kind_of(existing.get());
    if (!kind) {
        return OutputKind::unknown;
    }
    // A directory is refused when its replacement begins, as a plain open for writing would.
    return *kind == Kind::device ? OutputKind::direct : OutputKind::replaced;
}

Expected<Replaced, WriteError> write_directly(const std::string& name,
                                              std::span<const std::uint8_t> bytes) {
    const std::optional<std::wstring> wide = utf8_to_wide(name);
    if (!wide) {
        return write_error(WriteFailure::cannot_open);
    }
    Handle handle(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle.valid()) {
        return write_error(WriteFailure::cannot_open);
    }
    if (!write_all(handle.get(), bytes) || !handle.close()) {
        return write_error(WriteFailure::cannot_write);
    }
    return Replaced::durably;
}

struct Replacement::State {
    TempFile temp;
    std::wstring target;
    bool replaces_a_file;  // a new name needs no flush: there is nothing to lose if it is lost
};

Replacement::Replacement(std::unique_ptr<State> state) : state_(std::move(state)) {}
Replacement::Replacement(Replacement&& other) noexcept = default;
Replacement::~Replacement() = default;

bool Replacement::write(std::span<const std::uint8_t> bytes) {
    return write_all(state_->temp.handle().get(), bytes);
}

Expected<Replaced, WriteError> Replacement::commit(const LastCheck& last_check) {
    State& state = *state_;
    // A replaced file's content must be on disk before its name points at it.
    const HANDLE handle = state.temp.handle().get();
    const bool written =
        (!state.replaces_a_file || ::FlushFileBuffers(handle) != 0) && state.temp.handle().close();
    if (!written) {
        return write_error(WriteFailure::cannot_write);
    }
    if (const std::optional<WriteFailure> refused = last_check ? last_check() : std::nullopt) {
        return WriteError{*refused, 0};
    }
    if (!state.temp.move_to(state.target)) {
        return write_error(WriteFailure::cannot_write);
    }
    return Replaced::durably;
}

// The replacement keeps the old file's hidden, system and archive attributes; a new file gets
// what a plain create gives.
Expected<Replacement, WriteError> begin_replacement(const std::string& name,
                                                    Interrupts interrupts) {
    const std::optional<std::wstring> wide = utf8_to_wide(name);
    if (!wide) {
        return write_error(WriteFailure::cannot_open);
    }
    std::wstring target = *wide;
    std::optional<DWORD> old_attributes;
    Handle existing = open_for_query(*wide);
    if (existing.valid()) {
        DWORD attributes = 0;
        // A read-only file or a directory would refuse a plain open for writing too, and a device
        // is never given a temporary file.
        if (kind_of(existing.get(), &attributes) != Kind::regular ||
            (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return write_error(WriteFailure::cannot_open);
        }
        const std::optional<std::wstring> resolved = replacement_target(*wide, existing.get());
        if (!resolved || !existing.close()) {
            return write_error(WriteFailure::cannot_open);
        }
        target = *resolved;
        old_attributes = attributes;
    } else if (!name_is_missing()) {
        return write_error(WriteFailure::cannot_open);
    }
    constexpr DWORD KEPT = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD kept = old_attributes ? (*old_attributes & KEPT) : 0;
    std::optional<TempFile> temp =
        TempFile::create_beside(target, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, interrupts);
    if (!temp) {
        return write_error(WriteFailure::cannot_open);
    }
    return Replacement(std::make_unique<Replacement::State>(
        Replacement::State{std::move(*temp), std::move(target), old_attributes.has_value()}));
}

}  // namespace mapcomp
