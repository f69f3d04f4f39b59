// PLAIN encoding of fixed-width values is their little-endian bytes. The writer copies
// values as they lie in memory, which is PLAIN on little-endian hosts only (x86-64 and
// arm64, the platforms R runs on); a big-endian build stops here.
#ifndef VORLIQ_PARQUET_PLAIN_ENCODING_H
#define VORLIQ_PARQUET_PLAIN_ENCODING_H

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the Parquet writer copies values in their memory order, which must be little-endian"
#endif

#endif
