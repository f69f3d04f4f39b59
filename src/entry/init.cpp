// Library initialisation: registers the .Call routines and turns off lookup of
// unregistered symbols, so that R finds only the names in the table.
#include "entry/call_frames.h"

#include <R_ext/Rdynload.h>

// R keeps every routine as a generic function pointer; the detour through void(*)(void),
// the type that stands for "any function", says the change of type is intended.
template <typename Function>
static DL_FUNC routine(Function *function) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(function));
}

static const R_CallMethodDef call_routines[] = {
    {"_vorliq_native_open", routine(&_vorliq_native_open), 7},
    {"_vorliq_native_next", routine(&_vorliq_native_next), 3},
    {"_vorliq_native_read_all", routine(&_vorliq_native_read_all), 3},
    {"_vorliq_native_arrow_schema", routine(&_vorliq_native_arrow_schema), 3},
    {"_vorliq_native_arrow_next", routine(&_vorliq_native_arrow_next), 4},
    {"_vorliq_native_arrow_allocated_bytes", routine(&_vorliq_native_arrow_allocated_bytes), 2},
    {"_vorliq_native_arrow_stream", routine(&_vorliq_native_arrow_stream), 4},
    {"_vorliq_native_parquet_write", routine(&_vorliq_native_parquet_write), 11},
    {"_vorliq_native_parquet_commit", routine(&_vorliq_native_parquet_commit), 2},
    {"_vorliq_native_parquet_discard", routine(&_vorliq_native_parquet_discard), 1},
    {"_vorliq_native_parquet_codecs", routine(&_vorliq_native_parquet_codecs), 0},
    {"_vorliq_native_path_kind", routine(&_vorliq_native_path_kind), 1},
    {"_vorliq_native_same_file", routine(&_vorliq_native_same_file), 2},
    {"_vorliq_native_remove_file", routine(&_vorliq_native_remove_file), 1},
    {"_vorliq_native_close", routine(&_vorliq_native_close), 1},
    {"_vorliq_native_info", routine(&_vorliq_native_info), 1},
    {NULL, NULL, 0}
};

extern "C" void R_init_vorliq(DllInfo *dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
