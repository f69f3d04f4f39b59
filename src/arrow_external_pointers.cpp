// R external pointers owning exported top-level Arrow structures.
#include "arrow_external_pointers.h"

namespace sas_arrow {

namespace {

template <typename Structure>
void finalize(SEXP pointer) {
    auto *structure = static_cast<Structure *>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
    destroy(structure);
}

// Unwind-protected body: a protected external pointer to `address` with its finalizer.
// Owns nothing (see r_unwind.h).
struct PointerAllocation {
    void *address;
    R_CFinalizer_t finalizer;
    SEXP operator()() {
        SEXP pointer = PROTECT(R_MakeExternalPtr(address, R_NilValue, R_NilValue));
        R_RegisterCFinalizerEx(pointer, finalizer, TRUE);
        return pointer;
    }
};

template <typename Handle>
SEXP hand_to_r(ProtectedValues &protect, Handle &handle, R_CFinalizer_t finalizer) {
    PointerAllocation body{handle.get(), finalizer};
    SEXP pointer = protect.keep(body);
    handle.release();  // the pointer's finalizer owns it now
    return pointer;
}

}  // namespace

void finalize_schema(SEXP pointer) {
    finalize<ArrowSchema>(pointer);
}

void finalize_array(SEXP pointer) {
    finalize<ArrowArray>(pointer);
}

SEXP to_external_pointer(ProtectedValues &protect, SchemaHandle &schema) {
    return hand_to_r(protect, schema, finalize_schema);
}

SEXP to_external_pointer(ProtectedValues &protect, ArrayHandle &array) {
    return hand_to_r(protect, array, finalize_array);
}

}  // namespace sas_arrow
