// Character vectors backed by a TextColumnCopy (an ALTREP class): R strings are made
// only for the elements R code asks for.
#ifndef VORLIQ_R_LAZY_TEXT_VECTOR_H
#define VORLIQ_R_LAZY_TEXT_VECTOR_H

#include "rcpp_api.h"
#include "engine/text_column_copy.h"

#include <memory>

// A new lazy character vector over `texts` (finished, not null), unprotected; it
// shares the texts. Calls R's allocator: use only inside unwind-protected bodies.
SEXP make_lazy_text_vector(const std::shared_ptr<const TextColumnCopy> &texts);

#endif
