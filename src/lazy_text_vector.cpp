// The lazy text ALTREP class.
//
// data1 is an external pointer to a heap std::shared_ptr<const TextColumnCopy> (deleted
// by the pointer's finalizer), so that duplicates share one copy and the texts are freed
// with the last vector that uses them. data2 is, until the vector is materialised, a
// list of string blocks of BLOCK_TEXTS entries, indexed by text number and allocated on
// first use: Elt makes a text's R string once and keeps it there, so the string stays
// reachable (and is never collected) as long as the vector lives, and a coded column's
// rows that share a text share its one string. Once R code asks for the data pointer
// (or writes an element), data2 becomes an ordinary character vector holding every
// element and data1's copy is released.
//
// Only R's main thread calls these methods. They run as plain C callbacks from R, so
// they throw nothing and keep no C++ object with a destructor on the stack while they
// call R's allocator (an R error there unwinds with longjmp).
#include "lazy_text_vector.h"

#include <R_ext/Altrep.h>

#include <cstdint>
#include <new>

namespace {

constexpr R_xlen_t BLOCK_TEXTS = 4096;

R_altrep_class_t lazy_text_class;

using SharedTexts = std::shared_ptr<const TextColumnCopy>;

void release_texts(SEXP pointer) {
    std::unique_ptr<SharedTexts> owned(static_cast<SharedTexts *>(R_ExternalPtrAddr(pointer)));
    R_ClearExternalPtr(pointer);
}

// The vector's texts, or null once materialised.
const TextColumnCopy *texts_of(SEXP x) {
    SEXP pointer = R_altrep_data1(x);
    if (TYPEOF(pointer) != EXTPTRSXP) {
        return nullptr;
    }
    SharedTexts *shared = static_cast<SharedTexts *>(R_ExternalPtrAddr(pointer));
    return shared != nullptr ? shared->get() : nullptr;
}

bool materialised(SEXP x) { return TYPEOF(R_altrep_data2(x)) == STRSXP; }

// Text number `text`'s R string, from its block or made and kept there.
SEXP text_string(SEXP x, const TextColumnCopy &texts, uint64_t text) {
    const uint64_t length = texts.text_length(text);
    if (length == 0) {
        return R_BlankString;
    }
    SEXP blocks = R_altrep_data2(x);
    const R_xlen_t block_index = static_cast<R_xlen_t>(text / BLOCK_TEXTS);
    SEXP block = VECTOR_ELT(blocks, block_index);
    if (block == R_NilValue) {
        block = Rf_allocVector(STRSXP, BLOCK_TEXTS);  // every entry the blank string
        SET_VECTOR_ELT(blocks, block_index, block);
    }
    const R_xlen_t slot = static_cast<R_xlen_t>(text % BLOCK_TEXTS);
    SEXP value = STRING_ELT(block, slot);
    if (value == R_BlankString) {
        value = Rf_mkCharLenCE(texts.text_bytes(text), static_cast<int>(length), CE_UTF8);
        SET_STRING_ELT(block, slot, value);
    }
    return value;
}

// Makes data2 an ordinary character vector of every element and releases the texts.
SEXP materialise(SEXP x) {
    SEXP data2 = R_altrep_data2(x);
    if (TYPEOF(data2) == STRSXP) {
        return data2;
    }
    const TextColumnCopy &texts = *texts_of(x);
    const R_xlen_t n = static_cast<R_xlen_t>(texts.rows());
    SEXP whole = PROTECT(Rf_allocVector(STRSXP, n));
    if (texts.row_mapped()) {
        // Texts may repeat (coded or sparse columns): each is made once, in its block.
        for (R_xlen_t i = 0; i < n; ++i) {
            SET_STRING_ELT(whole, i, text_string(x, texts, texts.text_of_row(i)));
        }
    } else {
        // One text per row: strings already made are reused, the others made without
        // keeping them twice.
        SEXP blocks = R_altrep_data2(x);
        for (R_xlen_t i = 0; i < n; ++i) {
            const uint64_t length = texts.text_length(static_cast<uint64_t>(i));
            if (length == 0) {
                continue;  // the new vector holds the blank string
            }
            SEXP block = VECTOR_ELT(blocks, i / BLOCK_TEXTS);
            SEXP value = block != R_NilValue ? STRING_ELT(block, i % BLOCK_TEXTS) : R_BlankString;
            if (value == R_BlankString) {
                value = Rf_mkCharLenCE(texts.text_bytes(static_cast<uint64_t>(i)), static_cast<int>(length), CE_UTF8);
            }
            SET_STRING_ELT(whole, i, value);
        }
    }
    R_set_altrep_data2(x, whole);
    release_texts(R_altrep_data1(x));
    R_set_altrep_data1(x, R_NilValue);
    UNPROTECT(1);
    return whole;
}

// A new external pointer owning a copy of `shared`, deleted by its finalizer. The C++
// allocation comes after R's, so that an R error cannot leave it unowned.
SEXP texts_pointer(const SharedTexts &shared) {
    SEXP pointer = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(pointer, release_texts, FALSE);  // at exit the process frees it
    SharedTexts *owner = nullptr;
    try {
        owner = std::make_unique<SharedTexts>(shared).release();
    } catch (const std::bad_alloc &) {
        // no C++ exception may leave an R callback: R's error, raised once nothing with
        // a destructor is left on this frame
    }
    if (owner == nullptr) {
        Rf_error("Out of memory while copying a lazy text column.");
    }
    R_SetExternalPtrAddr(pointer, owner);
    UNPROTECT(1);
    return pointer;
}

SEXP new_vector(SEXP pointer, const TextColumnCopy &texts, SEXP blocks) {
    PROTECT(pointer);
    if (blocks == R_NilValue) {
        const R_xlen_t count = static_cast<R_xlen_t>((texts.text_count() + BLOCK_TEXTS - 1) / BLOCK_TEXTS);
        blocks = Rf_allocVector(VECSXP, count);
    }
    PROTECT(blocks);
    SEXP x = R_new_altrep(lazy_text_class, pointer, blocks);
    UNPROTECT(2);
    return x;
}

// ---- methods ----

R_xlen_t lazy_length(SEXP x) {
    return materialised(x) ? XLENGTH(R_altrep_data2(x)) : static_cast<R_xlen_t>(texts_of(x)->rows());
}

Rboolean lazy_inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    if (materialised(x)) {
        Rprintf(" vorliq lazy text, materialised (%lld elements)\n", static_cast<long long>(lazy_length(x)));
    } else {
        const TextColumnCopy &texts = *texts_of(x);
        Rprintf(" vorliq lazy text (%lld elements, %llu texts, %llu bytes)\n", static_cast<long long>(texts.rows()),
                static_cast<unsigned long long>(texts.text_count()),
                static_cast<unsigned long long>(texts.byte_size()));
    }
    return TRUE;
}

SEXP lazy_elt(SEXP x, R_xlen_t i) {
    if (materialised(x)) {
        return STRING_ELT(R_altrep_data2(x), i);
    }
    const TextColumnCopy &texts = *texts_of(x);
    return text_string(x, texts, texts.text_of_row(i));
}

void lazy_set_elt(SEXP x, R_xlen_t i, SEXP value) {
    PROTECT(value);
    SET_STRING_ELT(materialise(x), i, value);
    UNPROTECT(1);
}

void *lazy_dataptr(SEXP x, Rboolean) { return DATAPTR(materialise(x)); }

const void *lazy_dataptr_or_null(SEXP x) { return materialised(x) ? DATAPTR(R_altrep_data2(x)) : nullptr; }

// Texts are never missing: an empty text is the empty string.
int lazy_no_na(SEXP) { return 1; }

// A duplicate shares the texts and the strings made so far (blocks only ever gain
// strings, each set once, so sharing them changes nothing either vector shows).
SEXP lazy_duplicate(SEXP x, Rboolean) {
    if (materialised(x)) {
        return Rf_duplicate(R_altrep_data2(x));
    }
    const SharedTexts &shared = *static_cast<SharedTexts *>(R_ExternalPtrAddr(R_altrep_data1(x)));
    return new_vector(texts_pointer(shared), *shared, R_altrep_data2(x));
}

} // namespace

SEXP make_lazy_text_vector(const std::shared_ptr<const TextColumnCopy> &texts) {
    return new_vector(texts_pointer(texts), *texts, R_NilValue);
}

// Whether `x` is a lazy text vector: "lazy", "materialised" or "no".
// [[Rcpp::export]]
SEXP native_lazy_text_state(SEXP x) {
    const char *state = "no";
    if (ALTREP(x) && R_altrep_inherits(x, lazy_text_class)) {
        state = materialised(x) ? "materialised" : "lazy";
    }
    return Rf_mkString(state);
}

// Bytes held by lazy text columns not yet collected, in this process.
// [[Rcpp::export]]
double native_lazy_text_bytes() { return static_cast<double>(TextColumnCopy::live_bytes()); }

// [[Rcpp::init]]
void register_lazy_text_class(DllInfo *dll) {
    lazy_text_class = R_make_altstring_class("vorliq_lazy_text", "vorliq", dll);
    R_set_altrep_Length_method(lazy_text_class, lazy_length);
    R_set_altrep_Inspect_method(lazy_text_class, lazy_inspect);
    R_set_altrep_Duplicate_method(lazy_text_class, lazy_duplicate);
    R_set_altvec_Dataptr_method(lazy_text_class, lazy_dataptr);
    R_set_altvec_Dataptr_or_null_method(lazy_text_class, lazy_dataptr_or_null);
    R_set_altstring_Elt_method(lazy_text_class, lazy_elt);
    R_set_altstring_Set_elt_method(lazy_text_class, lazy_set_elt);
    R_set_altstring_No_NA_method(lazy_text_class, lazy_no_na);
}
