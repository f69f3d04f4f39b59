// The numeric values of one column in a chunk: a growable array of doubles whose growth
// leaves the new entries unwritten, so that room the decoder is about to fill costs no
// pass over memory first. One owner (the chunk's column), released with it.
#ifndef VORLIQ_ENGINE_NUMBER_VECTOR_H
#define VORLIQ_ENGINE_NUMBER_VECTOR_H

#include "engine/growing_array.h"

using NumberVector = GrowingArray<double>;

#endif
