// The registered .Call routines (see init.cpp for the table).
#ifndef VORLIQ_ENTRY_CALL_FRAMES_H
#define VORLIQ_ENTRY_CALL_FRAMES_H

#include "entry/rcpp_api.h"

extern "C" {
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
SEXP _vorliq_native_parquet_part(SEXP footerSEXP, SEXP shiftSEXP, SEXP first_ordinalSEXP);
SEXP _vorliq_native_parquet_footer(SEXP first_footerSEXP, SEXP num_rowsSEXP, SEXP row_group_countSEXP,
                                   SEXP row_groupsSEXP);
}

#endif
