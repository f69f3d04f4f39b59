// The R side of the Parquet conversion: the conversions of a call (whole inputs or
// ranges of their rows) run on native threads into finished temporary Parquet files held
// by R handles, their commit to the targets or their removal, and the file-system facts
// the R function checks targets with. Paths travel as the bytes R holds (UTF-8 on
// Windows), never through R's translation to the session's encoding, which a C locale
// cannot do for non-ASCII names.
#include "native_condition.h"
#include "interrupts.h"
#include "parquet/compression.h"
#include "parquet/file_system.h"
#include "parquet/output_file.h"
#include "parquet/partitioned_conversion.h"
#include "parquet/task_pool.h"
#include "parquet/sas_to_parquet.h"
#include "handle.h"
#include "path_argument.h"

#include <algorithm>
#include <cmath>
#include <exception>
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

// A finished file as a pending handle (protected once more on the caller's stack; the
// caller unprotects it). From here on the handle owns the file.
SEXP pending_handle(std::unique_ptr<parquet::OutputFile> &file) {
    SEXP pointer = PROTECT(R_MakeExternalPtr(file.get(), pending_tag(), R_NilValue));
    file.release();
    // At R's exit too: an unfinished conversion leaves no temporary file behind.
    R_RegisterCFinalizerEx(pointer, finalize_pending, TRUE);
    return pointer;
}

int64_t positive_count(double value, const char *what) {
    if (!(value >= 1.0) || !std::isfinite(value) || value > 9.0e18) {
        throw std::invalid_argument(std::string(what) + " must be a positive number.");
    }
    return static_cast<int64_t>(value);
}

// The conversion settings every job of a call shares.
parquet::ConversionOptions conversion_options(bool dates, const std::string &codec_name, int level, int batch_rows,
                                              double row_group_rows, double row_group_bytes,
                                              double dictionary_bytes, std::string created_by) {
    parquet::ConversionOptions options;
    options.dates = dates;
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
    return options;
}

// What R learned about one input before its conversion: the local file (a temporary
// one for a compressed input or a URL), the selected columns (empty: all), their kinds,
// its rows and tag columns.
struct InputPlan {
    std::string file;
    std::vector<std::string> columns;
    std::vector<ColumnKind> kinds;
    int64_t rows_total = 0;
    std::vector<std::string> tag_columns;
    std::string target;  // the file, or with rows_per_file the dataset directory
};

// Decoded chunks of at most about 16 MB: a few of them are in flight per conversion
// (filled, ready, being encoded), and the encoded row group is what should take the
// memory.
constexpr uint64_t CONVERSION_CHUNK_BYTES = 16u << 20;

// The conversion jobs of the inputs: one per input, or, with rows_per_file, the input's
// ranges of rows_per_file rows dealt out in runs of consecutive ranges to at most
// `readers` jobs (one reader each, filling its parts in turn). For every output in the
// order run_conversions returns them, `outputs` gets its target and input index; for
// every job, `jobs_of` gets its input index and the target to name should it fail.
struct ConversionOutputs {
    std::vector<std::string> targets;
    std::vector<size_t> inputs;
};
struct JobOrigin {
    size_t input;
    std::string target;
};
std::vector<parquet::ConversionJob> conversion_jobs(const std::vector<InputPlan> &inputs, int64_t rows_per_file,
                                                    size_t readers, const std::string &encoding,
                                                    const parquet::ConversionOptions &shared,
                                                    ConversionOutputs &outputs, std::vector<JobOrigin> &jobs_of) {
    std::vector<parquet::ConversionJob> jobs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const InputPlan &input = inputs[i];
        parquet::ConversionJob job;
        job.reader.path = input.file;
        job.reader.requested_columns = input.columns;
        job.reader.encoding_override = encoding;
        job.reader.chunk_bytes = CONVERSION_CHUNK_BYTES;
        job.reader.missing_value = NA_REAL;  // missing values travel as R's NA
        job.kinds = input.kinds;
        job.conversion = shared;
        job.conversion.tag_columns = input.tag_columns;
        if (rows_per_file <= 0) {
            job.target = input.target;
            jobs.push_back(std::move(job));
            jobs_of.push_back(JobOrigin{i, input.target});
            outputs.targets.push_back(input.target);
            outputs.inputs.push_back(i);
            continue;
        }
        const std::vector<parquet::RowRange> ranges = parquet::row_ranges(input.rows_total, rows_per_file);
        std::vector<std::string> targets;
        for (size_t k = 0; k < ranges.size(); ++k) {
            targets.push_back(input.target + "/" + parquet::part_file_name(k, ranges.size()));
        }
        for (parquet::ConversionJob &run : parquet::part_jobs(job, ranges, targets, readers)) {
            for (const std::string &target : run.part_targets) {
                outputs.targets.push_back(target);
                outputs.inputs.push_back(i);
            }
            jobs_of.push_back(JobOrigin{i, input.target});
            jobs.push_back(std::move(run));
        }
    }
    return jobs;
}

// The outcome of a call for R:
//   list(files = <pending handles, in job order>, targets = <their targets>,
//        input = <each job's input, 1-based>, failed_input = <1-based or NULL>, failure = <a native condition or NULL>,
//        target_error = <message or NULL>, failed_target = <path or NULL>)
struct CallOutcome {
    std::vector<std::unique_ptr<parquet::OutputFile>> files;
    std::vector<std::string> targets;
    std::vector<int> inputs;
    bool failed = false;
    int failed_input = 0;
    bool target_failure = false;
    NativeFailure failure;
    std::string failed_target;
};

SEXP utf8_string(const std::string &text) {
    return Rf_ScalarString(Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8));
}

SEXP outcome_list(CallOutcome &outcome) {
    return Rcpp::unwindProtect([&]() -> SEXP {
        const char *names[] = {"files", "targets", "input", "failed_input", "failure", "target_error",
                               "failed_target"};
        const int count = static_cast<int>(sizeof names / sizeof names[0]);
        SEXP list = PROTECT(Rf_allocVector(VECSXP, count));
        SEXP files = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(outcome.files.size())));
        SET_VECTOR_ELT(list, 0, files);
        UNPROTECT(1);
        SEXP targets = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(outcome.targets.size())));
        SET_VECTOR_ELT(list, 1, targets);
        UNPROTECT(1);
        for (size_t k = 0; k < outcome.targets.size(); ++k) {
            const std::string &target = outcome.targets[k];
            SET_STRING_ELT(targets, static_cast<R_xlen_t>(k),
                           Rf_mkCharLenCE(target.data(), static_cast<int>(target.size()), CE_UTF8));
        }
        SEXP inputs = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(outcome.inputs.size())));
        std::copy(outcome.inputs.begin(), outcome.inputs.end(), INTEGER(inputs));
        SET_VECTOR_ELT(list, 2, inputs);
        UNPROTECT(1);
        if (outcome.failed) {
            SET_VECTOR_ELT(list, 3, Rf_ScalarInteger(outcome.failed_input));
            if (outcome.target_failure) {
                SET_VECTOR_ELT(list, 5, utf8_string(outcome.failure.message));
                SET_VECTOR_ELT(list, 6, utf8_string(outcome.failed_target));
            } else {
                SET_VECTOR_ELT(list, 4, native_condition_object(outcome.failure));
            }
        }
        // Last, so that a failed allocation above leaves every file with its owner.
        for (size_t k = 0; k < outcome.files.size(); ++k) {
            SET_VECTOR_ELT(files, static_cast<R_xlen_t>(k), pending_handle(outcome.files[k]));
            UNPROTECT(1);
        }
        SEXP list_names = PROTECT(Rf_allocVector(STRSXP, count));
        for (int k = 0; k < count; ++k) {
            SET_STRING_ELT(list_names, k, Rf_mkChar(names[k]));
        }
        Rf_setAttrib(list, R_NamesSymbol, list_names);
        UNPROTECT(2);
        return list;
    });
}

// The failure of a job, copied out of its exception.
void record_failure(std::exception_ptr failure, CallOutcome &outcome) {
    try {
        std::rethrow_exception(failure);
    } catch (const parquet::TargetError &error) {
        outcome.target_failure = true;
        outcome.failure.message = error.what();
    } catch (const NativeError &error) {
        outcome.failure.kind = error.kind();
        outcome.failure.message = error.what();
        outcome.failure.code = error.code();
        outcome.failure.facts = error.facts();
    } catch (const std::exception &error) {
        outcome.failure.message = error.what();
    }
}

}  // namespace

// Converts every input (one job each, or one per range of `rows_per_file` rows when it
// is positive) on at most `threads` native threads, polling R's interrupts on this
// thread; the outputs come back finished and uncommitted (see CallOutcome).
// [[Rcpp::export]]
SEXP native_parquet_convert(Rcpp::List files, Rcpp::List columns, Rcpp::List kinds, std::vector<double> rows_total,
                            Rcpp::List targets, double rows_per_file, int threads, std::string encoding,
                            bool dates, Rcpp::List tag_columns, std::string codec_name, int level, int batch_rows,
                            double row_group_rows, double row_group_bytes, double dictionary_bytes,
                            std::string created_by) {
    return with_native_conditions([&]() -> SEXP {
        const parquet::ConversionOptions shared = conversion_options(
            dates, codec_name, level, batch_rows, row_group_rows, row_group_bytes, dictionary_bytes, created_by);
        std::vector<InputPlan> inputs(static_cast<size_t>(files.size()));
        for (size_t i = 0; i < inputs.size(); ++i) {
            InputPlan &input = inputs[i];
            const R_xlen_t r = static_cast<R_xlen_t>(i);
            input.file = native_path_string(files[r]);
            input.target = native_path_string(targets[r]);
            input.columns = Rcpp::as<std::vector<std::string>>(columns[r]);
            for (int kind : Rcpp::as<std::vector<int>>(kinds[r])) {
                input.kinds.push_back(static_cast<ColumnKind>(kind));
            }
            input.rows_total = static_cast<int64_t>(rows_total.at(i));
            input.tag_columns = Rcpp::as<std::vector<std::string>>(tag_columns[r]);
        }
        int64_t per_file = 0;
        if (!std::isnan(rows_per_file)) {
            per_file = positive_count(rows_per_file, "rows_per_file");
        }
        if (threads < 1) {
            throw std::invalid_argument("threads must be at least 1.");
        }
        ConversionOutputs outputs;
        std::vector<JobOrigin> jobs_of;
        std::vector<parquet::ConversionJob> jobs =
            conversion_jobs(inputs, per_file, static_cast<size_t>(threads), encoding, shared, outputs, jobs_of);
        const parquet::ThreadPlan plan = parquet::plan_threads(jobs.size(), static_cast<size_t>(threads),
                                                               parquet::available_cores());
        for (parquet::ConversionJob &job : jobs) {
            job.conversion.workers = plan.workers_per_conversion;
        }

        parquet::ConversionsOutcome done;
        {
            DeferredInterrupts deferred;  // acted on by the poll, once every job has stopped
            done = parquet::run_conversions(std::move(jobs), plan.conversions, r_interrupt_probe);
        }
        CallOutcome outcome;
        if (done.failed) {
            outcome.failed = true;
            outcome.failed_input = static_cast<int>(jobs_of.at(done.failed_job).input) + 1;
            outcome.failed_target = jobs_of.at(done.failed_job).target;
            record_failure(done.failure, outcome);
            return outcome_list(outcome);
        }
        if (done.finished.size() != outputs.targets.size()) {
            throw std::logic_error("The conversions finished other outputs than were planned.");
        }
        for (size_t k = 0; k < done.finished.size(); ++k) {
            outcome.files.push_back(std::move(done.finished[k].file));
            outcome.targets.push_back(outputs.targets[k]);
            outcome.inputs.push_back(static_cast<int>(outputs.inputs[k]) + 1);
        }
        return outcome_list(outcome);
    });
}

// What the conversion needs to know of a newly opened reader:
// list(rows_total = <rows>, kinds = <per selected column: 0 plain, 1 date, 2 datetime, 3 time>).
// [[Rcpp::export]]
SEXP native_parquet_plan(SEXP handle) {
    return with_native_conditions([&]() -> SEXP {
        Reader *reader = reader_from_handle(handle);
        Rcpp::IntegerVector kinds(reader->columns.size());
        for (size_t c = 0; c < reader->columns.size(); ++c) {
            kinds[static_cast<R_xlen_t>(c)] = static_cast<int>(reader->columns[c].kind);
        }
        return Rcpp::List::create(Rcpp::Named("rows_total") = static_cast<double>(reader->rows_total),
                                  Rcpp::Named("kinds") = kinds);
    });
}

// The cores this process may run on.
// [[Rcpp::export]]
int native_available_cores() {
    return static_cast<int>(parquet::available_cores());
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

// Removes a directory if it is empty; false otherwise.
// [[Rcpp::export]]
bool native_remove_empty_directory(SEXP path) {
    return parquet::remove_empty_directory(native_path_string(path));
}
