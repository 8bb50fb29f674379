#pragma once

// One contiguous, zero-filled block of bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace mapcomp {

class ByteBuffer {
  public:
    // calloc rather than new + fill: large blocks come from the system already zeroed, so a
    // 2 GiB map costs no pass over memory before it is read. Empty when memory is exhausted.
    static std::optional<ByteBuffer> allocate_zeroed(std::size_t size);

    std::uint8_t* data() { return block_.get(); }
    const std::uint8_t* data() const { return block_.get(); }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> bytes() { return {data(), size_}; }
    std::span<const std::uint8_t> bytes() const { return {data(), size_}; }

    // Drops the tail. The block is shrunk in place when the allocator can; if it cannot, the
    // block simply keeps its capacity, which is harmless.
    void shrink(std::size_t new_size);

    // Hands the block over to the caller, who frees it with std::free; the buffer is then empty.
    std::uint8_t* release() {
        size_ = 0;
        return block_.release();
    }

  private:
    struct FreeBlock {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    ByteBuffer(std::uint8_t* block, std::size_t size) : block_(block), size_(size) {}

    std::unique_ptr<std::uint8_t, FreeBlock> block_;
    std::size_t size_ = 0;
};

// How a front end gets the map-sized buffers: the command line asks the system for huge pages,
// a browser cannot.
using BufferAllocator = std::optional<ByteBuffer> (*)(std::size_t size);

// Where the conversion's large blocks of memory come from; the defaults are plain allocation.
struct MemorySource {
    BufferAllocator buffer = ByteBuffer::allocate_zeroed;
    // zstd's own working tables when compressing (about 80 MiB at level 19, probed at random,
    // so page walks weigh). Both null: zstd allocates them itself.
    void* (*workspace_allocate)(std::size_t size) = nullptr;
    void (*workspace_free)(void* block) = nullptr;
};

}  // namespace mapcomp
