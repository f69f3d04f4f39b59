// Result vectors large enough that first touching their memory is a noticeable share of
// a read. Their memory is mapped on its own, aligned to the transparent huge page size
// and advised to use huge pages, so that filling them takes about one page fault per
// 2 MiB instead of one per 4 KiB. R frees them like any other vector.
#ifndef VORLIQ_R_LARGE_VECTOR_H
#define VORLIQ_R_LARGE_VECTOR_H

#include "rcpp_api.h"

#include <cstddef>

// Data sizes from this many bytes up are mapped on their own where the system offers
// huge pages; smaller vectors come from R's usual allocator.
constexpr size_t LARGE_VECTOR_BYTES = size_t{2} << 20;

// An uninitialised vector of `type` (REALSXP or STRSXP; a STRSXP is filled with empty
// strings by R) and `length` elements. Calls R's allocating API: call it only inside an
// unwind-protected body. The result is not protected.
SEXP allocate_result_vector(SEXPTYPE type, R_xlen_t length);

// True when vectors of `bytes` data bytes are mapped with huge pages advised here.
bool result_vector_uses_huge_pages(size_t bytes);

#endif
