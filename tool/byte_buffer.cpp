#include "byte_buffer.h"

#include <cassert>
#include <cstdint>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace mapcomp {
namespace {

// A map's buffers are touched page by page as they are read or filled by zstd. With 4 KiB pages
// that is one fault per page (half a million for a 2 GiB map, more CPU than decompressing it);
// huge pages cut that 512-fold. Where the system has no such advice this does nothing, and a
// refusal only leaves the block as it was, so the result is not checked.
void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    const auto first = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t start = (first + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (first + size) & ~(HUGE_PAGE - 1);
    if (start < end) {
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#endif
}

}  // namespace

std::optional<ByteBuffer> ByteBuffer::allocate_zeroed(std::size_t size) {
    // calloc(0) may return null on success; one byte keeps "null means no memory" true.
    void* block = std::calloc(size == 0 ? 1 : size, 1);
    if (block == nullptr) {
        return std::nullopt;
    }
    advise_huge_pages(block, size);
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
