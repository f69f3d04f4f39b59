// Huge-page-advised mappings behind R's custom allocator interface. R copies the
// allocator record into the start of the block it is given and later hands that address
// back to mem_free; the mapping's own length is kept in a small header before it.
//
// R's collector does not count memory from a custom allocator towards its heap, so on
// its own it would never run for the sake of these vectors: a loop that reads file
// after file into the same variable would keep every earlier result mapped. The bytes
// mapped are therefore counted here, and a full collection is run before a new vector
// once the mapped bytes have grown past what was live after the last collection by as
// much again (at least COLLECT_AFTER_BYTES), the same proportional rule R applies to
// its own heap.
#include "large_vector.h"

#include <R_ext/Rallocators.h>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32) && defined(MADV_HUGEPAGE)

namespace {

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
// Keeps what follows the header aligned for any R object.
constexpr size_t MAPPING_HEADER_BYTES = 64;

struct MappingHeader {
    size_t length;  // bytes mapped from the header's own address
};

constexpr size_t COLLECT_AFTER_BYTES = size_t{64} << 20;

// R's thread only: vectors are allocated there, and R's collector frees them there.
struct MappedBytes {
    size_t live = 0;                         // mapped and not yet freed by R
    size_t collect_at = COLLECT_AFTER_BYTES;  // a collection runs before passing this
};
MappedBytes mapped_bytes;

// Runs R's full collection when mapping `upcoming` more bytes would pass the mark, and
// sets the next mark from what is still live afterwards.
void collect_if_due(size_t upcoming) {
    if (mapped_bytes.live + upcoming <= mapped_bytes.collect_at) {
        return;
    }
    R_gc();
    const size_t after = mapped_bytes.live + upcoming;
    mapped_bytes.collect_at = after + (after > COLLECT_AFTER_BYTES ? after : COLLECT_AFTER_BYTES);
}

size_t round_up(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Maps `length` bytes starting at a huge-page boundary: a larger mapping is made and the
// unaligned head and the tail past `length` are given back.
void *map_aligned(size_t length) {
    const size_t padded = length + HUGE_PAGE_BYTES;
    void *raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = round_up(start, HUGE_PAGE_BYTES);
    const size_t head = aligned - start;
    if (head > 0) {
        munmap(raw, head);
    }
    const size_t tail = padded - head - length;
    if (tail > 0) {
        munmap(reinterpret_cast<void *>(aligned + length), tail);
    }
    return reinterpret_cast<void *>(aligned);
}

void *huge_page_alloc(R_allocator_t *, size_t size) {
    if (size > SIZE_MAX - MAPPING_HEADER_BYTES - 2 * HUGE_PAGE_BYTES) {
        return nullptr;
    }
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t length = round_up(size + MAPPING_HEADER_BYTES, page);
    void *mapping = map_aligned(length);
    if (mapping == nullptr) {
        return nullptr;  // R then reports that it cannot allocate the vector
    }
    // Only advice: where huge pages are off or short, the mapping stays usable as is.
    madvise(mapping, length, MADV_HUGEPAGE);
    static_cast<MappingHeader *>(mapping)->length = length;
    mapped_bytes.live += length;
    return static_cast<char *>(mapping) + MAPPING_HEADER_BYTES;
}

void huge_page_free(R_allocator_t *, void *block) {
    if (block == nullptr) {
        return;
    }
    void *mapping = static_cast<char *>(block) - MAPPING_HEADER_BYTES;
    const size_t length = static_cast<MappingHeader *>(mapping)->length;
    munmap(mapping, length);
    mapped_bytes.live -= length;
}

R_allocator_t huge_page_allocator = {huge_page_alloc, huge_page_free, nullptr, nullptr};

// Huge pages are used only where the system grants them on request ("always" or
// "madvise"); with "never" a separate mapping would only cost a system call.
bool huge_pages_offered() {
    static const bool offered = [] {
        FILE *setting = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (setting == nullptr) {
            return false;
        }
        char text[128] = {0};
        const size_t got = std::fread(text, 1, sizeof text - 1, setting);
        std::fclose(setting);
        text[got] = '\0';
        return std::strstr(text, "[never]") == nullptr && got > 0;
    }();
    return offered;
}

}  // namespace

bool result_vector_uses_huge_pages(size_t bytes) {
    return bytes >= LARGE_VECTOR_BYTES && huge_pages_offered();
}

SEXP allocate_result_vector(SEXPTYPE type, R_xlen_t length) {
    const size_t element = type == STRSXP ? sizeof(SEXP) : sizeof(double);
    const size_t bytes = static_cast<size_t>(length) * element;
    if (result_vector_uses_huge_pages(bytes)) {
        collect_if_due(bytes);
        return Rf_allocVector3(type, length, &huge_page_allocator);
    }
    return Rf_allocVector(type, length);
}

#else

bool result_vector_uses_huge_pages(size_t) {
    return false;
}

SEXP allocate_result_vector(SEXPTYPE type, R_xlen_t length) {
    return Rf_allocVector(type, length);
}

#endif
