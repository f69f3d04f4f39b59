// The R handle through which R holds a Reader: an external pointer tagged with the
// symbol `vorliq_reader`, owning the Reader and destroying it when R collects it.
#ifndef VORLIQ_R_HANDLE_H
#define VORLIQ_R_HANDLE_H

#include "rcpp_api.h"
#include "engine/reader.h"

#include <memory>

// Wraps the reader in a new handle whose finalizer (not run at R's exit) destroys it.
SEXP make_reader_handle(std::unique_ptr<Reader> reader);

// The Reader behind a handle made by native_open. Raises "Invalid SAS reader pointer."
// for anything else and "The SAS reader pointer is no longer valid (readers cannot be
// serialized)." for a restored handle.
Reader *reader_from_handle(SEXP handle);

// R's finalizer of a handle: clears the address, then destroys the Reader.
void finalize_reader(SEXP handle);

#endif
