#include "core/byte_buffer.h"

#include <cassert>

namespace mapcomp {

std::optional<ByteBuffer> ByteBuffer::allocate_zeroed(std::size_t size) {
    // calloc(0) may return null on success; one byte keeps "null means no memory" true.
    void* block = std::calloc(size == 0 ? 1 : size, 1);
    if (block == nullptr) {
        return std::nullopt;
    }
    return ByteBuffer(static_cast<std::uint8_t*>(block), size);
}

void ByteBuffer::shrink(std::size_t new_size) {
    assert(new_size <= size_);
    if (new_size == 0 || new_size == size_) {
        size_ = new_size;
        return;
    }
    // Shrinking realloc keeps the block where it is (glibc trims or mremaps it in place); a
    // null result means it could not, and the old block stays valid and ours.
    if (void* smaller = std::realloc(block_.get(), new_size)) {
        (void)block_.release();
        block_.reset(static_cast<std::uint8_t*>(smaller));
    }
    size_ = new_size;
}

}  // namespace mapcomp
