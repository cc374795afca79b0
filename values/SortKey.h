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
// The size of a whole key: its lead byte and the encoding's bytes.
int nSortKeySize(int nHostType, int nLength);

// Writes the key into pDest (nDestSize bytes, zero-filled first); answers the
// key length in bytes, -1 when the value bytes are too short for the encoding.
int nEncodeSortKey(uint8_t *pDest, int nDestSize, const void *pValue, int nLength, int nEncoding,
                   int nDigits, int nScale);

// The key of a value as the wanted host type (0: its own): a lead byte, 0 for
// a NULL or untyped value (zeros follow) and 1 for any other, then the
// encoding of the value, so that NULL keys sort first and equal no value's
// key. nBufferSize counts the lead byte; with 0 a buffer of nSortKeySize
// bytes is allocated with platform::MemAlloc and returned in *ppBuffer (the
// caller frees it with platform::MemFree). The value itself is left as it
// is. Answers the key length with its lead byte, -1 on failure.
int nBuildSortKey(CTypedValue &value, uint8_t **ppBuffer, int nBufferSize, int nWantedType,
                  int nDigits, int nScale);

}  // namespace rurir
