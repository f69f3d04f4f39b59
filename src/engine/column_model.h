// Layout helpers of the column model shared by the callbacks.
#ifndef VORLIQ_ENGINE_COLUMN_MODEL_H
#define VORLIQ_ENGINE_COLUMN_MODEL_H

#include "engine/reader.h"

// Rewrites a sparse string column, whose last stored string belongs to `row`, into the
// dense layout in place: `offsets` gets row + 2 entries and `rows` is emptied.
void turn_dense(ColumnBuffer &buffer, int32_t row);

#endif
