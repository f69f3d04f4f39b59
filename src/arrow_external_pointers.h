// R external pointers that own exported top-level Arrow structures.
//
// A consumer that imports a structure by moving it (copying the members and setting
// the source's `release` to none) leaves a released shell behind, which the finalizer
// then only frees; otherwise the finalizer releases it. Finalizers run at garbage
// collection or at R's exit, at most once, and leave the pointer cleared.
#ifndef VORLIQ_R_ARROW_EXTERNAL_POINTERS_H
#define VORLIQ_R_ARROW_EXTERNAL_POINTERS_H

#include "rcpp_api.h"
#include "arrow/storage.h"
#include "r_unwind.h"

namespace sas_arrow {

void finalize_schema(SEXP pointer);
void finalize_array(SEXP pointer);

// Hands the structure to a new R external pointer (no tag, no protected value) with its
// finalizer registered to run also at R's exit; the pointer stays protected until
// `protect` ends. If R fails to allocate, the handle keeps the structure (and destroys
// it as the resulting exception unwinds).
SEXP to_external_pointer(ProtectedValues &protect, SchemaHandle &schema);
SEXP to_external_pointer(ProtectedValues &protect, ArrayHandle &array);

}  // namespace sas_arrow

#endif
