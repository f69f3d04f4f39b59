// native_parquet_part and native_parquet_footer: the footer work of joining Parquet part
// files, on raw vectors; reading and writing the files stays in R.
#include "arrow/parquet_footer.h"
#include "entry/routines.h"
#include "rframe/r_unwind.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Checks the type before RAW is used on the vector. The pointer leads into R's own memory and is
// good only while the vector stays protected.
const uint8_t *raw_bytes(SEXP vector, const char *what) {
    if (TYPEOF(vector) != RAWSXP) {
        throw std::invalid_argument(std::string(what) + " must be a raw vector.");
    }
    return RAW(vector);
}

// The result is unprotected, so it has to be stored or protected before the next R allocation. An
// allocation that fails jumps out through R, which is why this is called only from the
// unwind-protected bodies below.
SEXP raw_copy_unprotected(const std::vector<uint8_t> &bytes) {
    SEXP out = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty()) {
        std::memcpy(RAW(out), bytes.data(), bytes.size());
    }
    return out;
}

// Unwind-protected bodies: they own nothing (see r_unwind.h).
struct RawCopy {
    const std::vector<uint8_t> *bytes;
    SEXP operator()() { return raw_copy_unprotected(*bytes); }
};

struct PartList {
    const parquet_join::PartFooter *part;
    SEXP operator()() {
        SEXP list = PROTECT(Rf_allocVector(VECSXP, 4));
        // Each new element goes straight into the protected list and needs no protection of its
        // own.
        SET_VECTOR_ELT(list, 0, raw_copy_unprotected(part->schema));
        // Counts go back as doubles because R has no 64-bit integer type; they are exact up to
        // 2^53.
        SET_VECTOR_ELT(list, 1, Rf_ScalarReal(static_cast<double>(part->num_rows)));
        SET_VECTOR_ELT(list, 2, raw_copy_unprotected(part->row_groups));
        SET_VECTOR_ELT(list, 3, Rf_ScalarReal(static_cast<double>(part->row_group_count)));
        SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
        const char *keys[] = {"schema", "num_rows", "row_groups", "row_group_count"};
        for (int k = 0; k < 4; ++k) {
            SET_STRING_ELT(names, k, Rf_mkChar(keys[k]));
        }
        Rf_setAttrib(list, R_NamesSymbol, names);
        UNPROTECT(2);
        return list;
    }
};

}  // namespace

SEXP native_parquet_part(SEXP footer, double shift, double first_ordinal) {
    const uint8_t *bytes = raw_bytes(footer, "The footer");
    const parquet_join::PartFooter part = parquet_join::read_part_footer(
        bytes, static_cast<size_t>(XLENGTH(footer)), static_cast<int64_t>(shift),
        static_cast<int64_t>(first_ordinal));
    // The body only borrows `part`, which lives in this frame and so outlasts the protected call.
    PartList body{&part};
    return run_unwind_protected(body);
}

SEXP native_parquet_footer(SEXP first_footer, double num_rows, double row_group_count, SEXP row_groups) {
    const uint8_t *footer = raw_bytes(first_footer, "The first footer");
    const uint8_t *groups = raw_bytes(row_groups, "The row groups");
    const std::vector<uint8_t> joined = parquet_join::join_footers(
        footer, static_cast<size_t>(XLENGTH(first_footer)), static_cast<int64_t>(num_rows),
        static_cast<int64_t>(row_group_count), groups, static_cast<size_t>(XLENGTH(row_groups)));
    RawCopy body{&joined};
    return run_unwind_protected(body);
}
