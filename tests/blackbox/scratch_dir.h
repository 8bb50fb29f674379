// A fresh directory per case, helpers to lay files out in it, and a
// snapshot of everything in it to prove what a run changed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

    void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;
    std::string read(const std::string& name) const;
    void make_dir(const std::string& name, mode_t mode = 0755) const;
    void make_fifo(const std::string& name) const;
    void make_symlink(const std::string& name, const std::string& target) const;
    void set_mode(const std::string& name, mode_t mode) const;
    // A file of `size` bytes that starts with `head` and is a hole after it.
    void write_sparse(const std::string& name, const std::string& head, off_t size) const;
    // Lets a child running as another user enter the directory.
    void open_to_everyone() const;

  private:
    std::filesystem::path root_;
};

enum class EntryKind { regular, directory, symlink, fifo, other };

struct Entry {
    EntryKind kind = EntryKind::other;
    std::string content;  // bytes of a small file, link target, or a digest
    unsigned mode = 0;    // permission bits; 0 when they mean nothing (Windows build)
    bool operator==(const Entry&) const = default;
};

// Every entry under a directory, by relative path ("sub/file").
using Snapshot = std::map<std::string, Entry>;

Snapshot take_snapshot(const ScratchDir& dir);
Entry regular_entry(const std::string& bytes, unsigned mode = 0644);

// A readable account of how `actual` differs from `expected`, empty if equal.
std::string snapshot_diff(const Snapshot& expected, const Snapshot& actual);

// Where two byte strings first differ, empty when they are equal.
std::string byte_difference(const std::string& expected, const std::string& actual);

// Short printable form of bytes for failure messages.
std::string describe_bytes(const std::string& bytes);
