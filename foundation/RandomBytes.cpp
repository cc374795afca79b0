// Random bytes and UUIDs: the two Linux sources from platform/Random.h, then a
// hash of process values that cannot fail. Not for keys whose secrecy matters
// beyond what the kernel's generator gives.
#include "foundation/RandomBytes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/SharedString.h"
#include "foundation/ShaHash.h"
#include "platform/Clock.h"
#include "platform/Random.h"

namespace rurir {
namespace {

// Keeps two fallback calls in one tick apart.
std::atomic<uint32_t> gnFallbackCounter{0};

// The fallback's record: ten values, addresses at their full 64 bits.
struct FallbackRecord {
  // The four addresses are there for their varying values only; nothing reads through them. Each
  // is widened to 64 bits so that no part of a pointer is lost.
  uint64_t nCounterAddress;
  uint64_t nRecordAddress;
  uint64_t nErrnoAddress;
  uint64_t nFunctionAddress;
  // Makes two records differ even when the clocks, ticks and ids are all the same.
  uint64_t nCounter;
  uint64_t nSeconds;
  uint64_t nTicks;
  uint64_t nClock;
  uint64_t nProcessId;
  uint64_t nThreadId;
};

}  // namespace

bool bGenRandomBCrypt(void *pBuffer, size_t n) { return platform::bGetRandomBytes(pBuffer, n); }

bool bGenRandomCryptoAPI(void *pBuffer, size_t n) { return platform::bReadUrandom(pBuffer, n); }

// Hashes one record into a first 32-byte block, then derives each further block from the one
// before it. For n = 40 the first 32 bytes are SHA-256 of the record and the last 8 are the start
// of SHA-256 of that block.
void GenRandomFromProcessValues(void *pBuffer, size_t n) {
  FallbackRecord record;
  // The record is hashed as raw memory, so it has to be fully defined before the fields are set.
  std::memset(&record, 0, sizeof record);
  record.nCounterAddress = reinterpret_cast<uintptr_t>(&gnFallbackCounter);
  record.nRecordAddress = reinterpret_cast<uintptr_t>(&record);
  record.nErrnoAddress = reinterpret_cast<uintptr_t>(&errno);
  record.nFunctionAddress = reinterpret_cast<uintptr_t>(&std::clock);
  record.nCounter = gnFallbackCounter.fetch_add(1) + 1;
  record.nSeconds = static_cast<uint64_t>(std::time(nullptr));
  record.nTicks = platform::nGetTickCount();
  record.nClock = static_cast<uint64_t>(std::clock());
  record.nProcessId = static_cast<uint64_t>(platform::nGetProcessId());
  record.nThreadId = static_cast<uint64_t>(platform::nGetThreadId());

  auto *pOut = static_cast<uint8_t *>(pBuffer);
  uint8_t aBlock[32];
  CSHAHash::Digest(CSHAHash::kSha256, &record, sizeof record, aBlock);
  while (n > 0) {
    size_t nTake = n < sizeof aBlock ? n : sizeof aBlock;
    std::memcpy(pOut, aBlock, nTake);
    pOut += nTake;
    n -= nTake;
    // The next block is computed only while bytes are still wanted, so n = 32 costs a single
    // digest.
    if (n > 0) {
      uint8_t aNext[32];
      CSHAHash::Digest(CSHAHash::kSha256, aBlock, sizeof aBlock, aNext);
      std::memcpy(aBlock, aNext, sizeof aBlock);
    }
  }
}

// Each source gets the whole buffer again, so bytes left by a failed attempt are overwritten by
// the next one.
bool bGenRandomBytes(void *pBuffer, size_t n) {
  if (!pBuffer || n == 0) return true;
  if (bGenRandomBCrypt(pBuffer, n)) return true;
  if (bGenRandomCryptoAPI(pBuffer, n)) return true;
  GenRandomFromProcessValues(pBuffer, n);
  return true;
}

void GenerateUuidV4(uint8_t *pOutput16) {
  bGenRandomBytes(pOutput16, 16);
  // The high nibble becomes 4 and the low one stays random: 0xAB turns into 0x4B.
  pOutput16[6] = uint8_t((pOutput16[6] & 0x0F) | 0x40);
  // The top two bits become 10 and six stay random, so 0xFF turns into 0xBF.
  pOutput16[8] = uint8_t((pOutput16[8] & 0x3F) | 0x80);
}

int FillRandom32(CSharedBuffer &buffer) {
  int nResult = buffer.nSetLength(32);
  // On failure the error goes back before the buffer is written to.
  if (nResult != kSharedOk) return nResult;
  bGenRandomBytes(buffer.pGetBuffer(), 32);
  return kSharedOk;
}

char16_t HexDigitLower(unsigned nNibble) {
  // The mask lets FormatGuidText pass a whole byte for its low digit: 0x4B gives 11, hence 'b'.
  nNibble &= 15;
  return static_cast<char16_t>(nNibble < 10 ? u'0' + nNibble : u'a' + (nNibble - 10));
}

void FormatGuidText(const uint8_t *pBytes16, char16_t *pOutput) {
  int nOut = 0;
  for (int i = 0; i < 16; ++i) {
    pOutput[nOut++] = HexDigitLower(pBytes16[i] >> 4);
    pOutput[nOut++] = HexDigitLower(pBytes16[i]);
    // Dashes follow bytes 4, 6, 8 and 10, so 32 digits and 4 dashes fill units 0 to 35 and the
    // terminator lands on unit 36.
    if (i == 3 || i == 5 || i == 7 || i == 9) pOutput[nOut++] = u'-';
  }
  pOutput[nOut] = 0;
}

}  // namespace rurir
