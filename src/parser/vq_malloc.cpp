// Allocators for buffers whose size may come from a file: nothing above 16 MiB, and
// never an abort; a refused request is the null pointer.
#include "vq.h"

#include <stdlib.h>

void *vq_malloc(size_t size) {
    if (size == 0 || size > VQ_MAX_MALLOC_SIZE) {
        return NULL;
    }
    return malloc(size);
}

void *vq_calloc(size_t count, size_t size) {
    if (count == 0 || count > VQ_MAX_MALLOC_SIZE || size == 0 || size > VQ_MAX_MALLOC_SIZE) {
        return NULL;
    }
    // Both factors are at most 2^24, so the product fits easily.
    if ((uint64_t)count * (uint64_t)size > VQ_MAX_MALLOC_SIZE) {
        return NULL;
    }
    return calloc(count, size);
}

// A refused size releases the old block, so a caller that assigns the result over its
// only pointer to the block leaks nothing. A failed platform reallocation keeps the old
// block, as realloc does, so a caller that kept its old pointer may still free it.
void *vq_realloc(void *block, size_t size) {
    if (size == 0 || size > VQ_MAX_MALLOC_SIZE) {
        free(block);
        return NULL;
    }
    return realloc(block, size);
}
