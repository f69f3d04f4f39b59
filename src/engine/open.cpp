// native_open: builds a Reader, starts its decode thread, waits (interruptibly) until
// the file's columns are known, lets R's `classify` mark date, datetime and time
// columns, and returns the handle.
#include "engine/reader.h"
#include "entry/handle.h"
#include "entry/routines.h"

#include <chrono>
#include <stdexcept>

namespace {

void wait_for_metadata(Reader &reader) {
    std::unique_lock<std::mutex> lock(reader.mutex);
    for (;;) {
        if (reader.metadata_ready) {
            if (reader.final_error.failed) {
                reader.final_error.rethrow();
            }
            return;
        }
        if (reader.finished) {
            if (reader.final_error.failed) {
                reader.final_error.rethrow();
            }
            throw std::runtime_error("SAS metadata was not available.");
        }
        reader.cond.wait_for(lock, std::chrono::milliseconds(WAIT_SLICE_MS));
        lock.unlock();
        reader.check_interrupt();
        lock.lock();
    }
}

ColumnKind kind_from_answer(const std::string &answer) {
    if (answer == "date") {
        return KIND_DATE;
    }
    if (answer == "datetime") {
        return KIND_DATETIME;
    }
    if (answer == "time") {
        return KIND_TIME;
    }
    return KIND_PLAIN;
}

// Asks R's `classify` about every numeric column with a format. An R error in it unwinds
// through here as an exception and reaches R again as that error.
void classify_columns(Reader &reader, Rcpp::Function &classify) {
    for (ColumnSpec &spec : reader.columns) {
        if (spec.is_string || spec.format.empty()) {
            continue;
        }
        Rcpp::CharacterVector format(1);
        format[0] = Rcpp::String(spec.format, CE_UTF8);
        Rcpp::RObject answer = classify(format);
        spec.kind = kind_from_answer(Rcpp::as<std::string>(answer));
    }
}

}  // namespace

SEXP native_open(std::string path, std::vector<std::string> columns, std::string encoding, double chunk_bytes,
                 Rcpp::Function classify) {
    auto reader = std::make_unique<Reader>(std::move(path), std::move(columns), std::move(encoding), chunk_bytes);
    // From here on every failure destroys the reader, which stops and joins its thread.
    reader->start();
    wait_for_metadata(*reader);
    classify_columns(*reader, classify);
    return make_reader_handle(std::move(reader));
}
