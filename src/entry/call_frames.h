// The registered .Call routines (see init.cpp for the table).
#ifndef VORLIQ_ENTRY_CALL_FRAMES_H
#define VORLIQ_ENTRY_CALL_FRAMES_H

#include "entry/rcpp_api.h"

extern "C" {
// Declares with C linkage the functions that the frame files define and init.cpp registers by
// address. The definitions include this header and so take on that linkage without repeating it.
// Parameters and results are all SEXP, as .Call requires. Adding a routine or changing its
// parameters means updating the declaration, the definition and the table together.
SEXP _vorliq_native_open(SEXP pathSEXP, SEXP columnsSEXP, SEXP encodingSEXP, SEXP chunk_bytesSEXP,
                         SEXP classifySEXP, SEXP skipSEXP, SEXP n_maxSEXP);
SEXP _vorliq_native_close(SEXP handleSEXP);
SEXP _vorliq_native_next(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP);
SEXP _vorliq_native_read_all(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP);
SEXP _vorliq_native_info(SEXP handleSEXP);
SEXP _vorliq_native_arrow_schema(SEXP handleSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP);
SEXP _vorliq_native_arrow_next(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP);
SEXP _vorliq_native_arrow_allocated_bytes(SEXP handleSEXP, SEXP resetSEXP);
SEXP _vorliq_native_arrow_stream(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP);
// Eleven parameters, matching the 11 in init.cpp's table. The cast there drops the signature, so
// the compiler cannot notice a count that differs.
SEXP _vorliq_native_parquet_write(SEXP handleSEXP, SEXP targetSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP,
                                  SEXP codecSEXP, SEXP levelSEXP, SEXP batch_rowsSEXP, SEXP row_group_rowsSEXP,
                                  SEXP row_group_bytesSEXP, SEXP dictionary_bytesSEXP, SEXP created_bySEXP);
SEXP _vorliq_native_parquet_commit(SEXP fileSEXP, SEXP overwriteSEXP);
SEXP _vorliq_native_parquet_discard(SEXP fileSEXP);
SEXP _vorliq_native_parquet_codecs();
SEXP _vorliq_native_path_kind(SEXP pathSEXP);
SEXP _vorliq_native_same_file(SEXP aSEXP, SEXP bSEXP);
SEXP _vorliq_native_remove_file(SEXP pathSEXP);
}

#endif
