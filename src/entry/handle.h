// The R handle through which R holds a Reader: an external pointer tagged with the
// symbol `vorliq_reader`, owning the Reader and destroying it when R collects it.
#ifndef VORLIQ_ENTRY_HANDLE_H
#define VORLIQ_ENTRY_HANDLE_H

#include "engine/reader.h"

#include <memory>

// Wraps the reader in a new handle whose finalizer (not run at R's exit) destroys it.
SEXP make_reader_handle(std::unique_ptr<Reader> reader);

// R's finalizer of a handle: clears the address, then destroys the Reader.
void finalize_reader(SEXP handle);

#endif
