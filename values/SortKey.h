// Byte strings whose memcmp order is the order of host values, for the memory
// indexes: host type -> key type -> encoding, the encodings, the key sizes.
// Not a comparison of values (that is the host's, values/TypedValue.h).
#pragma once
#include <cstdint>

namespace rurir {

class CTypedValue;

int nKeyTypeOfHostType(int nHostType);
int nKeyEncodingOfKeyType(int nKeyType);
// Bytes the encoding needs for a value of nLength bytes.
int nKeyEncodedSize(int nEncoding, int nLength);
int nSortKeySize(int nHostType, int nLength);

// Writes the key into pDest (nDestSize bytes, zero-filled first); answers the
// key length in bytes, -1 when the value bytes are too short for the encoding.
int nEncodeSortKey(uint8_t *pDest, int nDestSize, const void *pValue, int nLength, int nEncoding,
                   int nDigits, int nScale);

// The key of a value as the wanted host type (0: its own). With nBufferSize 0
// a buffer of nSortKeySize bytes is allocated with platform::MemAlloc and
// returned in *ppBuffer (the caller frees it with platform::MemFree). A NULL
// or untyped value becomes an empty type 110 text first. -1 on failure.
int nBuildSortKey(CTypedValue &value, uint8_t **ppBuffer, int nBufferSize, int nWantedType,
                  int nDigits, int nScale);

}  // namespace rurir
