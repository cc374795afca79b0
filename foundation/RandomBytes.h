// Random bytes for new unique identifiers and 32-byte random values, from the
// system's generators with a hash fallback, plus the UUID text form. Not a
// general random-number facility (no seeding, no ranges).
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir {

class CSharedBuffer;

// Fills n bytes; always succeeds (first source, second source, then the
// fallback). A null buffer or n of 0 does nothing.
bool bGenRandomBytes(void *pBuffer, size_t n);
// The first system source: getrandom(2) here. False when it fails.
bool bGenRandomBCrypt(void *pBuffer, size_t n);
// The second system source: /dev/urandom here. False when it fails.
bool bGenRandomCryptoAPI(void *pBuffer, size_t n);
// The fallback when both sources fail: SHA-256 of a record of process values,
// then SHA-256 chained block by block. Exposed for tests.
void GenRandomFromProcessValues(void *pBuffer, size_t n);

// 16 random bytes with the version-4 and RFC 4122 variant bits.
void GenerateUuidV4(uint8_t *pOutput16);
// Fills the buffer's 32 bytes (made 32 bytes long and unshared first). 0 or
// the shared-buffer error code.
int FillRandom32(CSharedBuffer &buffer);
// 8-4-4-4-12 lowercase hexadecimal digits of the bytes in stored order,
// 0-terminated; pOutput holds at least 37 units.
void FormatGuidText(const uint8_t *pBytes16, char16_t *pOutput);
// '0'-'9', 'a'-'f' for 0..15 (the low four bits).
char16_t HexDigitLower(unsigned nNibble);

}  // namespace rurir
