/* Days and seconds from SAS's 1960-01-01 epoch to 1970-01-01, the epoch of R and of
 * Arrow's date and timestamp types. The one definition for the decoder and every output. */
#ifndef VORLIQ_SAS_EPOCH_H
#define VORLIQ_SAS_EPOCH_H

constexpr double SAS_DATE_EPOCH_SHIFT_DAYS = 3653.0;
constexpr double SAS_DATETIME_EPOCH_SHIFT_SECONDS = 315619200.0;

#endif
