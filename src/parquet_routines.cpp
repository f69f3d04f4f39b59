// The R side of the Parquet conversion: one reader into a finished temporary Parquet
// file held by an R handle, its commit to the target or its removal, and the file-system
// facts the R function checks targets with. Paths travel as the bytes R holds (UTF-8 on
// Windows), never through R's translation to the session's encoding, which a C locale
// cannot do for non-ASCII names.
#include "native_condition.h"
#include "interrupts.h"
#include "parquet/compression.h"
#include "parquet/file_system.h"
#include "parquet/output_file.h"
#include "parquet/sas_to_parquet.h"
#include "handle.h"
#include "path_argument.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>


namespace {

SEXP pending_tag() {
    static SEXP tag = Rf_install("vorliq_parquet_file");
    return tag;
}

// A finished file waiting for its commit; the finalizer removes it if it never comes.
void finalize_pending(SEXP pointer) {
    void *address = R_ExternalPtrAddr(pointer);
    if (address == nullptr) {
        return;
    }
    R_ClearExternalPtr(pointer);
    std::unique_ptr<parquet::OutputFile> owned(static_cast<parquet::OutputFile *>(address));
}

parquet::OutputFile *pending_from(SEXP pointer) {
    if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != pending_tag()) {
        Rcpp::stop("Invalid Parquet file handle.");
    }
    return static_cast<parquet::OutputFile *>(R_ExternalPtrAddr(pointer));
}

// list(file = <handle or NULL>, error = <message or NULL>)
SEXP outcome(parquet::OutputFile *file, const std::string *error) {
    return Rcpp::unwindProtect([&]() -> SEXP {
        SEXP list = PROTECT(Rf_allocVector(VECSXP, 2));
        if (file != nullptr) {
            SEXP pointer = PROTECT(R_MakeExternalPtr(file, pending_tag(), R_NilValue));
            // At R's exit too: an unfinished conversion leaves no temporary file behind.
            R_RegisterCFinalizerEx(pointer, finalize_pending, TRUE);
            SET_VECTOR_ELT(list, 0, pointer);
            UNPROTECT(1);
        }
        if (error != nullptr) {
            SET_VECTOR_ELT(list, 1, Rf_mkCharLenCE(error->data(), static_cast<int>(error->size()), CE_UTF8));
            SET_VECTOR_ELT(list, 1, Rf_ScalarString(VECTOR_ELT(list, 1)));
        }
        SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(names, 0, Rf_mkChar("file"));
        SET_STRING_ELT(names, 1, Rf_mkChar("error"));
        Rf_setAttrib(list, R_NamesSymbol, names);
        UNPROTECT(2);
        return list;
    });
}

int64_t positive_count(double value, const char *what) {
    if (!(value >= 1.0) || !std::isfinite(value) || value > 9.0e18) {
        throw std::invalid_argument(std::string(what) + " must be a positive number.");
    }
    return static_cast<int64_t>(value);
}

}  // namespace

// [[Rcpp::export]]
SEXP native_parquet_write(SEXP handle, SEXP target_path, bool dates, std::vector<std::string> tag_columns,
                          std::string codec_name, int level, int batch_rows, double row_group_rows,
                          double row_group_bytes, double dictionary_bytes, std::string created_by) {
    return with_native_conditions([&]() -> SEXP {
        Reader *reader = reader_from_handle(handle);
        const std::string target = native_path_string(target_path);
        parquet::ConversionOptions options;
        options.dates = dates;
        options.tag_columns = std::move(tag_columns);
        if (!parquet::codec_from_name(codec_name, options.encoding.codec)) {
            throw std::invalid_argument("Unknown Parquet compression: " + codec_name);
        }
        options.encoding.level = level;
        if (batch_rows <= 0) {
            throw std::invalid_argument("chunk_rows must be a positive number.");
        }
        options.batch_rows = batch_rows;
        options.row_group_rows = positive_count(row_group_rows, "row_group_rows");
        options.row_group_bytes = static_cast<uint64_t>(positive_count(row_group_bytes, "row_group_bytes"));
        options.encoding.dictionary_bytes = static_cast<size_t>(positive_count(dictionary_bytes, "dictionary_bytes"));
        options.created_by = std::move(created_by);

        std::unique_ptr<parquet::OutputFile> file;
        try {
            file = std::make_unique<parquet::OutputFile>(target);
            DeferredInterrupts deferred;  // acted on only where the reader can be closed first
            parquet::write_parquet(*reader, options, *file);
        } catch (const parquet::TargetError &error) {
            const std::string message = error.what();
            file.reset();
            return outcome(nullptr, &message);
        }
        SEXP result = outcome(file.get(), nullptr);
        file.release();  // owned by the handle from here on
        return result;
    });
}

// [[Rcpp::export]]
SEXP native_parquet_commit(SEXP pending, bool overwrite) {
    parquet::OutputFile *file = pending_from(pending);
    if (file == nullptr) {
        Rcpp::stop("The Parquet file was already committed or removed.");
    }
    std::string message;
    try {
        file->commit(overwrite);
    } catch (const parquet::TargetError &error) {
        message = error.what();
    }
    R_ClearExternalPtr(pending);
    std::unique_ptr<parquet::OutputFile> owned(file);  // committed, or removed by now
    owned.reset();
    if (message.empty()) {
        return R_NilValue;
    }
    return Rcpp::wrap(message);
}

// [[Rcpp::export]]
void native_parquet_discard(SEXP pending) {
    parquet::OutputFile *file = pending_from(pending);
    R_ClearExternalPtr(pending);
    std::unique_ptr<parquet::OutputFile> owned(file);
}

// [[Rcpp::export]]
SEXP native_parquet_codecs() {
    const char *names[] = {"snappy", "gzip", "zstd", "uncompressed"};
    Rcpp::CharacterVector name(4);
    Rcpp::LogicalVector built_in(4);
    Rcpp::IntegerVector low(4), high(4), fallback(4);
    for (int i = 0; i < 4; ++i) {
        parquet::Codec codec;
        parquet::codec_from_name(names[i], codec);
        name[i] = names[i];
        built_in[i] = parquet::codec_built_in(codec);
        low[i] = parquet::min_level(codec);
        high[i] = parquet::max_level(codec);
        fallback[i] = parquet::default_level(codec);
    }
    return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("built_in") = built_in,
                              Rcpp::Named("min_level") = low, Rcpp::Named("max_level") = high,
                              Rcpp::Named("default_level") = fallback);
}

// "directory", "file", "none" (nothing there) or "other".
// [[Rcpp::export]]
std::string native_path_kind(SEXP path) {
    const std::string name = native_path_string(path);
    return parquet::path_kind(name);
}

// [[Rcpp::export]]
bool native_same_file(SEXP a, SEXP b) {
    return parquet::same_file(native_path_string(a), native_path_string(b));
}

// [[Rcpp::export]]
bool native_remove_file(SEXP path) {
    return parquet::remove_file(native_path_string(path));
}
