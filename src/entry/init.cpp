// Library initialisation: registers the .Call routines and turns off lookup of
// unregistered symbols, so that R finds only the names in the table.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

static const R_CallMethodDef call_routines[] = {
    {NULL, NULL, 0}
};

extern "C" void R_init_vorliq(DllInfo *dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
