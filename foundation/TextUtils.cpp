// The shared text helpers: host string service wrappers, bounded copies, heap
// texts, code-page helpers over platform/CodePage, number texts (C locale
// always), the format estimate and the build tag. Key=value lists and paths
// live in KeyValueList.cpp and PathUtils.cpp.
#include "foundation/TextUtils.h"

#include <locale.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "foundation/ModuleAllocated.h"
#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "foundation/HostBinding.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"
#include "platform/WideFormat.h"

namespace rurir {

using platform::MemAlloc;
using platform::MemFree;

// ---- Host string service ---------------------------------------------------------

namespace {
// Provides text helpers in four groups: calls to the host's string service, copies and heap texts,
// encodings, and numbers. The host wrappers fetch the service through pStringService and answer a
// fixed value when there is none. Heap texts come from AllocTextW or AllocTextA with room for a
// terminator and go back through FreeText. Recoding splits text into ASCII and other runs, and
// takes each run through UTF-16 in nConvertRun. Number reading first passes NormalizeNumberText,
// which refuses some forms and rewrites the exponent letter, then parses in the C locale.
abi::IHostStringService *pStringService() {
  abi::IHostStringService *pService = gpHostStringService.load();
  // Stops builds with assertions on; without them the null pointer is returned, and the callers
  // test for it.
  assert(pService && "the host string service is bound at the component start");
  return pService;
}

// Maps in place, unit by unit, so the length cannot change. A negative nLength means up to the
// terminator.
void HostMap(char16_t *pszText, int64_t nLength, uint32_t nFlag) {
  if (!pszText) return;
  if (nLength < 0) {
    nLength = 0;
    while (pszText[nLength] && nLength < (int64_t{1} << 30)) ++nLength;
  }
  // Texts of 2^30 units or more are left unmapped; the count above stops at that same bound.
  if (nLength == 0 || nLength >= (int64_t{1} << 30)) return;
  abi::IHostStringService *pService = pStringService();
  if (!pService) return;
  for (int64_t i = 0; i < nLength; ++i) pszText[i] = pService->chMap(pszText[i], nFlag);
}
}  // namespace

int nGetHostCharset() {
  abi::IHostStringService *pService = pStringService();
  if (!pService) return 0;
  const int n = pService->nGetCharset();
  // 127 is answered as 0, like a missing service, and CharsetToCodePage turns 0 into 1252.
  return n == 127 ? 0 : n;
}

// Null texts compare as empty. Without a service the answer is 1, so even identical texts count as
// different.
int nHostCompareNoCase(const char16_t *pszText1, const char16_t *pszText2) {
  abi::IHostStringService *pService = pStringService();
  if (!pService) return 1;
  return pService->nCompare(abi::IHostStringService::kLocaleDefault,
                            abi::IHostStringService::kIgnoreCaseAccents, pszText1 ? pszText1 : u"", -1,
                            pszText2 ? pszText2 : u"", -1);
}

int nHostCompareNoCase2(const char16_t *pszText1, const char16_t *pszText2) {
  return nHostCompareNoCase(pszText1, pszText2);
}

void HostMakeUpper(char16_t *pszText, int64_t nLength) {
  HostMap(pszText, nLength, abi::IHostStringService::kMapUpper);
}

void HostMakeLower(char16_t *pszText, int64_t nLength) {
  HostMap(pszText, nLength, abi::IHostStringService::kMapLower);
}

// Unlike the comparison, this asks for kLocaleFold rather than kLocaleDefault. The answer is the
// service's own, or 0 without a service or an output.
int HostFoldCase(char16_t *pOut, int nOutSize, const char16_t *pszText) {
  abi::IHostStringService *pService = pStringService();
  if (!pService || !pOut || nOutSize <= 0) return 0;
  return pService->nFold(abi::IHostStringService::kLocaleFold, abi::IHostStringService::kIgnoreCaseAccents,
                         pOut, nOutSize, pszText ? pszText : u"", -1);
}

// ---- Bounded copies and heap texts ------------------------------------------------

int64_t nCopyTextW(char16_t *pDest, int64_t nDestSize, const char16_t *pSrc, int64_t nCount) {
  // Without room for even a terminator nothing is written.
  if (!pDest || nDestSize <= 0) return 0;
  int64_t n = 0;
  if (pSrc) {
    // One unit is held back for the terminator: size 5 and count 10 copy at most 4. A negative
    // count means as much as fits.
    const int64_t nMax = (nCount < 0 || nCount > nDestSize - 1) ? nDestSize - 1 : nCount;
    while (n < nMax && pSrc[n]) {
      pDest[n] = pSrc[n];
      ++n;
    }
  }
  // Reached for a null source too, which makes the destination the empty text.
  pDest[n] = 0;
  return n;
}

int64_t nAppendTextW(char16_t *pDest, int64_t nDestSize, const char16_t *pSrc) {
  if (!pDest || nDestSize <= 0) return 0;
  const int64_t nHave = nWcsLenMax(pDest, nDestSize);
  if (nHave >= nDestSize) return 0;  // not terminated within its size
  // Answers only the units added, not the new total. With "abcde" in a destination of 8, the
  // remaining size is 3, so at most 2 units and the terminator go in.
  return nCopyTextW(pDest + nHave, nDestSize - nHave, pSrc, -1);
}

// For fields of exactly 10 bytes: at most 9 characters and the terminator. Bytes behind the
// terminator keep their old values.
int nCopyText10(char *pField10, const char *pSrc, int64_t nCount) {
  if (!pField10) return 0;
  int n = 0;
  if (pSrc) {
    const int64_t nMax = (nCount < 0 || nCount > 9) ? 9 : nCount;
    while (n < nMax && pSrc[n]) {
      pField10[n] = pSrc[n];
      ++n;
    }
  }
  pField10[n] = 0;
  return n;
}

// The source comes first here, unlike in nCopyTextW, and the result need not be terminated.
int64_t nCopyTextWN(const char16_t *pSrc, int64_t nCount, char16_t *pDest, int64_t nDestSize) {
  if (!pSrc) return 0;
  // A negative count includes the terminator.
  if (nCount < 0) nCount = nTextLength(pSrc) + 1;
  // Without a destination this answers the size needed: "abc" with count -1 gives 4.
  if (!pDest || nDestSize <= 0) return nCount;
  // Cut to the destination without a terminator: those 4 units into a size of 3 copy just "abc".
  const int64_t n = nCount < nDestSize ? nCount : nDestSize;
  std::memmove(pDest, pSrc, static_cast<size_t>(n) * sizeof(char16_t));
  return n;
}

// Answers nMax when no terminator lies within it, and does not look further.
int64_t nStrLenMax(const char *pszText, int64_t nMax) {
  if (!pszText || nMax <= 0) return 0;
  const void *p = std::memchr(pszText, 0, static_cast<size_t>(nMax));
  return p ? static_cast<const char *>(p) - pszText : nMax;
}

// The bound is tested before the unit is read. An answer equal to nMax means no terminator was
// found, which nAppendTextW relies on.
int64_t nWcsLenMax(const char16_t *pszText, int64_t nMax) {
  if (!pszText) return 0;
  int64_t n = 0;
  while (n < nMax && pszText[n]) ++n;
  return n;
}

int64_t nStrLenA(const char *pszText) { return pszText ? static_cast<int64_t>(std::strlen(pszText)) : 0; }

// Zero is not a space, so loops that skip spaces stop at the terminator without a test of their
// own.
bool bIsWideSpace(char16_t ch) {
  if ((ch >= 0x09 && ch <= 0x0D) || ch == 0x20) return true;
  // Ends the test early for the remaining low units, which include ordinary Latin letters and
  // digits.
  if (ch < 0x85) return false;
  return ch == 0x85 || ch == 0xA0 || ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 ||
         ch == 0x2029 || ch == 0x202F || ch == 0x205F || ch == 0x3000;
}

// Writes the terminator even when nothing is trimmed, so the text must be writable. A text of
// spaces becomes empty.
void TrimRightSpaceW(char16_t *pszText) {
  if (!pszText) return;
  int64_t n = 0;
  while (pszText[n]) ++n;
  while (n > 0 && bIsWideSpace(pszText[n - 1])) --n;
  pszText[n] = 0;
}

// nChars does not include the terminator. Only the first unit is set, so the caller must terminate
// what it writes.
char16_t *AllocTextW(int64_t nChars) {
  // The bound keeps (nChars + 1) * 2 within int64_t.
  if (nChars < 0 || nChars > (INT64_MAX / 2) - 1) return nullptr;
  auto *p = static_cast<char16_t *>(MemAlloc(static_cast<size_t>(nChars + 1) * sizeof(char16_t)));
  if (p) p[0] = 0;
  return p;
}

char *AllocTextA(int64_t nBytes) {
  // INT64_MAX is refused because the added terminator byte would overflow.
  if (nBytes < 0 || nBytes == INT64_MAX) return nullptr;
  auto *p = static_cast<char *>(MemAlloc(static_cast<size_t>(nBytes + 1)));
  if (p) p[0] = 0;
  return p;
}

// Null stays null, so a caller can still tell it from an empty text.
char *DupTextA(const char *pszText) { return pszText ? DupTextAN(nStrLenA(pszText), pszText) : nullptr; }

char16_t *DupTextW(const char16_t *pszText) {
  return pszText ? DupTextWN(nTextLength(pszText), pszText) : nullptr;
}

char *DupTextAN(int64_t nBytes, const char *pText) {
  // Null with 0 bytes is accepted and gives an empty text; null with a length is refused.
  if (nBytes < 0 || (!pText && nBytes > 0)) return nullptr;
  char *p = AllocTextA(nBytes);
  if (!p) return nullptr;
  // Skipped for 0 bytes, since pText may then be null and memcpy must not be given null.
  if (nBytes) std::memcpy(p, pText, static_cast<size_t>(nBytes));
  p[nBytes] = 0;
  return p;
}

// Copies by count, so zero units inside the text are kept. The caller frees the result with
// FreeText.
char16_t *DupTextWN(int64_t nChars, const char16_t *pText) {
  if (nChars < 0 || (!pText && nChars > 0)) return nullptr;
  char16_t *p = AllocTextW(nChars);
  if (!p) return nullptr;
  if (nChars) std::memcpy(p, pText, static_cast<size_t>(nChars) * sizeof(char16_t));
  p[nChars] = 0;
  return p;
}

// Takes void so that wide and narrow texts are released the same way.
void FreeText(void *pText) { MemFree(pText); }

// ---- Code pages ---------------------------------------------------------------------

bool bToWideAlloc(const char *pText, int64_t nBytes, int32_t nCodePage, char16_t **ppOut,
                  int64_t *pnOutLength) {
  *ppOut = nullptr;
  *pnOutLength = 0;
  if (!pText) return false;
  // UTF-16 is left out of the test for a leading zero byte, because that byte may be just half of
  // a unit.
  if (nBytes == 0 || (nBytes < 0 && pText[0] == 0 && nCodePage != platform::kCodePageUtf16)) {
    // The empty text converts to the empty text.
    *ppOut = AllocTextW(0);
    return *ppOut != nullptr;
  }
  // Bytes that are invalid in the code page make the conversion fail here, while pszToWideAlloc
  // passes no flags.
  constexpr uint32_t kFlags = platform::MB_ERR_INVALID_CHARS | platform::MB_PRECOMPOSED;
  // The first call only asks for the size, the second converts into a block of that size.
  const int64_t nNeed = platform::nMultiByteToWide(nCodePage, kFlags, pText, nBytes, nullptr, 0);
  if (nNeed <= 0) return false;
  char16_t *p = AllocTextW(nNeed);
  if (!p) return false;
  const int64_t n = platform::nMultiByteToWide(nCodePage, kFlags, pText, nBytes, p, nNeed);
  if (n <= 0) {
    FreeText(p);
    return false;
  }
  // AllocTextW added a unit, so index n is inside the block even when all nNeed units were used.
  p[n] = 0;
  *ppOut = p;
  // A 0-terminated source brought its terminator along.
  *pnOutLength = nBytes < 0 ? n - 1 : n;
  return true;
}

// The caller owns *ppOut on success; on failure it is null and the length 0.
bool bToNarrowAlloc(const char16_t *pszText, char **ppOut, int64_t *pnOutLength, int32_t nCodePage) {
  *ppOut = nullptr;
  *pnOutLength = 0;
  if (!pszText) return false;
  const int64_t nNeed = platform::nWideToMultiByte(nCodePage, 0, pszText, -1, nullptr, 0);
  if (nNeed <= 0) return false;
  char *p = AllocTextA(nNeed);
  if (!p) return false;
  // The source goes over with its terminator, and the count is handed on as it is, without the 1
  // that bToWideAlloc takes off.
  const int64_t n = platform::nWideToMultiByte(nCodePage, 0, pszText, -1, p, nNeed);
  if (n <= 0) {
    FreeText(p);
    return false;
  }
  p[n] = 0;
  *ppOut = p;
  *pnOutLength = n;
  return true;
}

// Gives only the first byte, which for a double-byte character is its lead byte; a failed
// conversion gives '?'.
char WideCharToByte(char16_t ch, int32_t nCodePage) {
  char bytes[8];
  const int64_t n = platform::nWideToMultiByte(nCodePage, 0, &ch, 1, bytes, sizeof bytes);
  return n > 0 ? bytes[0] : '?';
}

char16_t *pszToWideAlloc(const char *pText, int64_t nBytes, int32_t nCodePage) {
  if (!pText) return nullptr;
  if (nBytes < 0) nBytes = nStrLenA(pText);
  // The room is one unit for each source byte, which spares a size query.
  char16_t *p = AllocTextW(nBytes);
  if (!p) return nullptr;
  int64_t n = 0;
  if (nBytes > 0) {
    n = platform::nMultiByteToWide(nCodePage, 0, pText, nBytes, p, nBytes);
    // A failed conversion gives an empty text. Null is answered only for a null source or a failed
    // allocation.
    if (n < 0) n = 0;
  }
  p[n] = 0;
  return p;
}

char16_t Cp1252ToUnicode(uint8_t byte) { return platform::Cp1252ByteToUnicode(byte); }

int64_t nCp1252ToWide(const char *pText, int64_t nBytes, char16_t *pOut, int64_t nOutSize) {
  if (!pText) return 0;
  // A negative length takes the terminator along, so the output is then terminated if it is large
  // enough.
  const int64_t n = nBytes < 0 ? nStrLenA(pText) + 1 : nBytes;
  // Each byte becomes exactly one unit, so the byte count is also the size needed.
  if (!pOut) return n;
  // A negative output size is treated as 0.
  const int64_t nTake = n < nOutSize ? n : (nOutSize > 0 ? nOutSize : 0);
  for (int64_t i = 0; i < nTake; ++i) pOut[i] = platform::Cp1252ByteToUnicode(static_cast<uint8_t>(pText[i]));
  return nTake;
}

namespace {

// Writes whole characters of the UTF-16 units into pOut (nOutSize bytes) in the
// code page: the longest prefix that fits. Answers the bytes written, or -1 when
// the code page cannot convert at all.
int64_t nWidePrefixToBytes(int32_t nCodePage, const char16_t *pUnits, int64_t nUnits, char *pOut,
                           int64_t nOutSize) {
  if (nUnits == 0 || nOutSize <= 0) return 0;
  platform::CodePageStatus status;
  int64_t n = platform::nWideToMultiByte(nCodePage, 0, pUnits, nUnits, pOut, nOutSize, nullptr, nullptr,
                                         &status);
  // The usual case: everything fitted in one call.
  if (n > 0) return n;
  // Only a full output is worth a second attempt; for any other error the caller gets -1.
  if (status.nError != platform::kCodePageErrorInsufficientBuffer) return -1;
  // The output is full: the whole characters that fitted, one by one.
  int64_t nWritten = 0;
  // Starts again at the beginning of pOut. With 5 bytes of room and three characters of 2 bytes
  // each, two are written and the answer is 4.
  for (int64_t i = 0; i < nUnits && nWritten < nOutSize;) {
    // A surrogate pair is passed as one step, because neither half is a character by itself.
    const int nStep = (pUnits[i] >= 0xD800 && pUnits[i] <= 0xDBFF && i + 1 < nUnits &&
                       pUnits[i + 1] >= 0xDC00 && pUnits[i + 1] <= 0xDFFF) ? 2 : 1;
    const int64_t m = platform::nWideToMultiByte(nCodePage, 0, pUnits + i, nStep, pOut + nWritten,
                                                 nOutSize - nWritten);
    // The first character that does not fit ends the prefix, even if a shorter one behind it
    // would.
    if (m <= 0) break;
    nWritten += m;
    i += nStep;
  }
  return nWritten;
}

// One run from one encoding into another through UTF-16; -1 when it fails.
int64_t nConvertRun(int32_t nFrom, int32_t nTo, const char *pRun, int64_t nBytes, char *pOut,
                    int64_t nOutSize) {
  if (nBytes <= 0) return 0;
  // UTF-16 scratch for the run: on the stack up to 512 units, else a block.
  char16_t aStack[512];
  MemBlockPtr<char16_t> heap;
  if (nBytes > int64_t(std::size(aStack))) heap = pAllocBlock<char16_t>(static_cast<size_t>(nBytes));
  // Chosen by size, not by whether heap is set, so a failed allocation shows up as null and
  // answers -1.
  char16_t *pUnits = nBytes > int64_t(std::size(aStack)) ? heap.get() : aStack;
  if (!pUnits) return -1;
  // The scratch holds one unit for each byte of the run: 600 bytes need 600 units and so the heap
  // block.
  const int64_t nUnits = platform::nMultiByteToWide(nFrom, 0, pRun, nBytes, pUnits, nBytes);
  if (nUnits <= 0) return -1;
  return nWidePrefixToBytes(nTo, pUnits, nUnits, pOut, nOutSize);
}

}  // namespace

int64_t nCodePageRunToUtf8(int32_t nCodePage, const char *pRun, int64_t nBytes, char *pOut,
                           int64_t nOutSize) {
  const int64_t n = nConvertRun(nCodePage, platform::kCodePageUtf8, pRun, nBytes, pOut, nOutSize);
  // Failure and an empty result both come out as 0 for outside callers; nRecode calls nConvertRun
  // directly to tell them apart.
  return n < 0 ? 0 : n;
}

int64_t nUtf8RunToCodePage(int32_t nCodePage, const char *pRun, int64_t nBytes, char *pOut,
                           int64_t nOutSize) {
  const int64_t n = nConvertRun(platform::kCodePageUtf8, nCodePage, pRun, nBytes, pOut, nOutSize);
  return n < 0 ? 0 : n;
}

namespace {

// ASCII copied, runs of other bytes converted; bLeadBytes: a lead byte takes
// the next byte into its run whatever it is (trail bytes may be ASCII).
int64_t nRecode(int32_t nFrom, int32_t nTo, int32_t nLeadCodePage, const char *pText, int64_t nBytes,
                char *pOut, int64_t nOutSize) {
  if (!pOut || nOutSize <= 0) return 0;
  // A null text counts as empty, and the output is then filled with zeros.
  if (!pText || nBytes < 0) nBytes = pText ? nStrLenA(pText) : 0;
  const auto *p = reinterpret_cast<const uint8_t *>(pText);
  const bool bDoubleByte = platform::bIsDoubleByteCodePage(nLeadCodePage);
  int64_t nOut = 0;
  bool bFailed = false;
  for (int64_t i = 0; i < nBytes && nOut < nOutSize;) {
    // A byte below 0x80 seen here starts a character, since trail bytes were already taken into
    // the run before.
    if (p[i] < 0x80) {
      pOut[nOut++] = static_cast<char>(p[i++]);
      continue;
    }
    const int64_t nStart = i;
    while (i < nBytes && p[i] >= 0x80) {
      // In code page 932 the bytes 83 5C stay together in one run, although 5C alone would be
      // ASCII. A lead byte as the last byte is taken by itself.
      if (bDoubleByte && platform::bIsLeadByte(nLeadCodePage, p[i]) && i + 1 < nBytes) i += 2;
      else ++i;
    }
    const int64_t n = nConvertRun(nFrom, nTo, pText + nStart, i - nStart, pOut + nOut, nOutSize - nOut);
    if (n < 0) {
      bFailed = true;
      break;
    }
    const bool bFull = n == 0 || nOut + n >= nOutSize;
    nOut += n;
    if (bFull && i < nBytes) break;  // a run that did not fit ends the output
  }
  // The rest becomes zeros, which terminate the text. An output filled to the last byte has no
  // terminator.
  if (nOut < nOutSize) std::memset(pOut + nOut, 0, static_cast<size_t>(nOutSize - nOut));
  // A run that cannot be converted makes the answer 0, though the bytes before it stay in pOut.
  return bFailed ? 0 : nOut;
}

}  // namespace

int64_t nCodePageToUtf8(int32_t nCodePage, const char *pText, int64_t nBytes, char *pOut,
                        int64_t nOutSize) {
  if (!pOut || nOutSize <= 0) return 0;
  if (nCodePage == platform::kCodePageUtf8) {
    if (!pText || nBytes < 0) nBytes = pText ? nStrLenA(pText) : 0;
    // UTF-8 needs no conversion, but a byte is kept for the terminator: 6 bytes into a size of 4
    // copy 3. The recoding path may use the full size.
    const int64_t n = nBytes < nOutSize - 1 ? nBytes : nOutSize - 1;
    if (n > 0) std::memcpy(pOut, pText, static_cast<size_t>(n));
    pOut[n] = 0;
    return n;
  }
  return nRecode(nCodePage, platform::kCodePageUtf8, nCodePage, pText, nBytes, pOut, nOutSize);
}

int64_t nUtf8ToCodePage(int32_t nCodePage, const char *pText, int64_t nBytes, char *pOut,
                        int64_t nOutSize) {
  if (!pOut || nOutSize <= 0) return 0;
  if (nCodePage == platform::kCodePageUtf8) {
    if (!pText || nBytes < 0) nBytes = pText ? nStrLenA(pText) : 0;
    // Equal sizes are cut as well, because the terminator needs the last byte.
    if (nBytes >= nOutSize) {
      std::memcpy(pOut, pText, static_cast<size_t>(nOutSize - 1));
      pOut[nOutSize - 1] = 0;
      return nOutSize - 1;
    }
    if (nBytes > 0) std::memcpy(pOut, pText, static_cast<size_t>(nBytes));
    // Clears the whole rest as nRecode does, while the UTF-8 path of nCodePageToUtf8 sets just one
    // terminator.
    std::memset(pOut + nBytes, 0, static_cast<size_t>(nOutSize - nBytes));
    return nBytes;
  }
  // The lead-byte test looks at the source, so it is given UTF-8 and not the target code page.
  return nRecode(platform::kCodePageUtf8, nCodePage, platform::kCodePageUtf8, pText, nBytes, pOut, nOutSize);
}

bool bCanConvertToCodePage(const char16_t *pszText, int32_t nCodePage) {
  assert(nCodePage != platform::kCodePageUtf8 && "UTF-8 storage is tested before");
  // An empty text fits any code page, so the conversion is not asked.
  if (!pszText || !pszText[0]) return true;
  // Only the later-system path: this platform counts as one.
  bool bUsedDefault = false;
  // Only a size query, no output. The flag rules out similar-looking substitutes, so a character
  // the page lacks shows up in bUsedDefault.
  const int64_t n = platform::nWideToMultiByte(nCodePage, platform::WC_NO_BEST_FIT_CHARS, pszText, -1,
                                               nullptr, 0, nullptr, &bUsedDefault);
  // A failed conversion counts as not convertible.
  return n > 0 && !bUsedDefault;
}

// Takes Windows charset numbers, such as 128 for Japanese, which gives 932. An unlisted number
// answers 0, so callers can recognise it.
int32_t CharsetToCodePage(int32_t nCharset) {
  switch (nCharset) {
    case 0: case 255: return 1252;
    case 2: return 42;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 65001: return 65001;
    default: return 0;
  }
}

bool bIsWindowsXPOrLater() { return true; }

// ---- Numbers and formats ---------------------------------------------------------

namespace {
// Writes a terminator but does not count it. pOut needs up to 21 units: 20 digits, or 19 and a
// sign, and the terminator.
template <typename Unit>
int nUnsignedText(uint64_t v, Unit *pOut, bool bNegative) {
  Unit digits[24];
  int n = 0;
  // The loop body runs before its test, so 0 still gives one digit.
  do {
    digits[n++] = static_cast<Unit>('0' + v % 10);
    v /= 10;
  } while (v);
  int nOut = 0;
  if (bNegative) pOut[nOut++] = static_cast<Unit>('-');
  while (n) pOut[nOut++] = digits[--n];
  pOut[nOut] = 0;
  return nOut;
}

// Unsigned negation, so INT64_MIN gives 2^63 without signed overflow.
uint64_t nMagnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
}  // namespace

int Uint64ToText(uint64_t nValue, char16_t *pOut) { return nUnsignedText(nValue, pOut, false); }
int Int64ToText(int64_t nValue, char16_t *pOut) { return nUnsignedText(nMagnitude(nValue), pOut, nValue < 0); }
int Uint64ToText(uint64_t nValue, char *pOut) { return nUnsignedText(nValue, pOut, false); }
int Int64ToText(int64_t nValue, char *pOut) { return nUnsignedText(nMagnitude(nValue), pOut, nValue < 0); }

// The answer may be pszText itself, pBuffer30 or the buffer of sLong, so all three must outlive
// its use. Null means the text is refused.
const char16_t *NormalizeNumberText(const char16_t *pszText, char16_t *pBuffer30, CSharedString &sLong) {
  if (!pszText) return nullptr;
  const char16_t *p = pszText;
  while (bIsWideSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') ++p;
  // Refuses a number that starts with a letter, such as "inf" or "nan", which strtod would accept.
  if (!*p || (*p >= u'A' && *p <= u'Z') || (*p >= u'a' && *p <= u'z')) return nullptr;
  // Hexadecimal is refused too; strtod would read "0x10" as 16.
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) return nullptr;
  int64_t nLength = 0;
  int64_t nExponent = -1;
  // Counts from the start of pszText, leading spaces included, so the position also fits the copy.
  // Only the first d is remembered.
  for (; pszText[nLength]; ++nLength)
    if (nExponent < 0 && (pszText[nLength] == u'd' || pszText[nLength] == u'D')) nExponent = nLength;
  // Without a d there is nothing to change, and the source is returned uncopied.
  if (nExponent < 0) return pszText;
  char16_t *pCopy;
  // At most 29 units, so that the terminator still fits the 30 of the buffer.
  if (nLength < 30) {
    std::memcpy(pBuffer30, pszText, static_cast<size_t>(nLength + 1) * sizeof(char16_t));
    pCopy = pBuffer30;
  } else {
    if (nLength > kSharedMaxUnits || sLong.nSetN(pszText, static_cast<int>(nLength)) != kSharedOk ||
        !sLong.pszGetBuffer())
      return nullptr;
    pCopy = sLong.pszGetBuffer();
  }
  // strtod knows no D exponent: "1.5D3" becomes "1.5E3" in the copy, and the source stays as it
  // was.
  pCopy[nExponent] = u'E';
  return pCopy;
}

// Refused, unreadable and null texts all answer 0, so the result alone does not tell them from a
// real zero.
double dParseNumber(const char16_t *pszText) {
  char16_t buffer[30];
  CSharedString sLong;
  const char16_t *p = NormalizeNumberText(pszText, buffer, sLong);
  if (!p) return 0;
  // The leading white space NormalizeNumberText skipped (strtod knows ASCII only).
  while (bIsWideSpace(*p)) ++p;
  // The characters a number can hold; the first other one ends it.
  const int64_t nLength = nTextLength(p);
  char stackText[64];
  MemBlockPtr<char> heapText;
  // Up to 63 characters fit the stack buffer with their terminator.
  if (nLength >= 64) heapText = pAllocBlock<char>(static_cast<size_t>(nLength) + 1);
  char *pText = nLength < 64 ? stackText : heapText.get();
  if (!pText) return 0;
  int64_t n = 0;
  // Narrowing is lossless below 0x80; the first unit above ends the number instead of being turned
  // into some other character.
  for (; n < nLength && p[n] < 0x80; ++n) pText[n] = static_cast<char>(p[n]);
  pText[n] = 0;
  // Created on the first call and kept for the life of the process. With it the decimal point is
  // "." whatever locale the process has set.
  static const locale_t hC = newlocale(LC_ALL_MASK, "C", nullptr);
  char *pEnd = pText;
  const double d = hC ? strtod_l(pText, &pEnd, hC) : 0;
  // strtod leaves the end at the start when it read nothing. Text behind a number is ignored:
  // "12abc" gives 12.
  const bool bRead = pEnd != pText;
  return bRead ? d : 0;
}

// Reading args uses them up, so a caller that formats with the same list afterwards must make a
// va_copy first.
int64_t nFormatLength(const char16_t *pszFormat, va_list args) {
  return platform::nEstimateFormatLengthV(pszFormat, args);
}

const char16_t *pszGetBuildTag() { return u"70F250052 "; }
// Takes the unit at index 2, here 'F', so a changed tag must keep that position.
char16_t GetBuildTagLanguage() { return pszGetBuildTag()[2]; }

// ---- Comparisons that read no locale -----------------------------------------------

int nCompareNoCaseAZ(const char16_t *pszText1, const char16_t *pszText2) {
  const char16_t *p1 = pszText1 ? pszText1 : u"";
  const char16_t *p2 = pszText2 ? pszText2 : u"";
  for (;; ++p1, ++p2) {
    char16_t c1 = *p1, c2 = *p2;
    // Only A to Z are folded, so accented letters of different case remain different.
    if (c1 >= u'A' && c1 <= u'Z') c1 = static_cast<char16_t>(c1 + 32);
    if (c2 >= u'A' && c2 <= u'Z') c2 = static_cast<char16_t>(c2 + 32);
    // The order is by unit value after folding: "A" compares as "a" (0x61) and therefore comes
    // after "_" (0x5F).
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    // Both units are equal here, so one zero means both texts end. A shorter text has already met
    // its zero above and answered -1.
    if (!c1) return 0;
  }
}

// A null pszText is compared as empty and so matches an empty sText.
bool nCompareWordNoCase(const CTString &sText, const char16_t *pszText) {
  return nCompareNoCaseAZ(sText.pszGet(), pszText) == 0;
}

}  // namespace rurir
