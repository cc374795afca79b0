// Numbered message texts: the host's message callback first, else the module's
// own packed blocks (one per language group), their unpacker, and the message
// formatter with typed arguments. Not the error object: see foundation/XError.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/ErrorDef.h"
#include "abi/MessageAbi.h"

namespace rurir {

class CTString;

// ---- Typed message arguments -------------------------------------------------
// One argument of a message insert, with the kind it really has: inserts are
// formatted by argument number, in any order, so a va_list will not do.
class CMessageArg {
 public:
  enum EKind : int32_t { kInt32, kUInt32, kInt64, kUInt64, kDouble, kWideText, kNarrowText, kPointer };

  CMessageArg() : m_eKind(kInt32) { m_u.i64 = 0; }
  CMessageArg(int v) : m_eKind(kInt32) { m_u.i64 = v; }                 // NOLINT
  CMessageArg(unsigned v) : m_eKind(kUInt32) { m_u.u64 = v; }           // NOLINT
  CMessageArg(long v) : m_eKind(kInt64) { m_u.i64 = v; }                // NOLINT
  CMessageArg(unsigned long v) : m_eKind(kUInt64) { m_u.u64 = v; }      // NOLINT
  CMessageArg(long long v) : m_eKind(kInt64) { m_u.i64 = v; }           // NOLINT
  CMessageArg(unsigned long long v) : m_eKind(kUInt64) { m_u.u64 = v; } // NOLINT
  CMessageArg(double v) : m_eKind(kDouble) { m_u.d = v; }               // NOLINT
  CMessageArg(const char16_t *psz) : m_eKind(kWideText) { m_u.pszW = psz; }  // NOLINT
  CMessageArg(const char *psz) : m_eKind(kNarrowText) { m_u.pszA = psz; }    // NOLINT
  CMessageArg(const CTString &s);                                             // NOLINT
  CMessageArg(const void *p) : m_eKind(kPointer) { m_u.p = p; }               // NOLINT
  CMessageArg(std::nullptr_t) : m_eKind(kWideText) { m_u.pszW = nullptr; }   // NOLINT

  EKind eKind() const { return m_eKind; }
  bool bIsInteger() const { return m_eKind <= kUInt64; }
  bool bIsText() const { return m_eKind == kWideText || m_eKind == kNarrowText; }
  int64_t i64() const { return m_u.i64; }
  uint64_t u64() const { return m_u.u64; }
  double d() const { return m_u.d; }
  const char16_t *pszWide() const { return m_u.pszW; }
  const char *pszNarrow() const { return m_u.pszA; }
  const void *p() const { return m_u.p; }

 private:
  EKind m_eKind;
  union {
    int64_t i64;
    uint64_t u64;
    double d;
    const char16_t *pszW;
    const char *pszA;
    const void *p;
  } m_u;
};

// The arguments of one raise site: count and kind of each (at most nine).
class CMessageArgs {
 public:
  enum : int { kMaxArgs = 9 };
  CMessageArgs() = default;
  template <class... A>
  explicit CMessageArgs(const A &...args) : m_nCount(sizeof...(A)), m_aArgs{CMessageArg(args)...} {
    static_assert(sizeof...(A) <= kMaxArgs, "too many message arguments");
  }
  int nCount() const { return m_nCount; }
  // nIndex from 0.
  const CMessageArg &operator[](int nIndex) const { return m_aArgs[nIndex]; }

 private:
  int m_nCount = 0;
  CMessageArg m_aArgs[kMaxArgs];
};

// Formats a message text. Inserts: %1 .. %99, each optionally followed by
// printf-style options between '!' (%1!d!, %2!-10s!, %3!I64u!, %4!x!); without
// options an argument is written by its own kind. An insert beyond the
// arguments, or whose options do not suit its argument's kind, is written
// literally. Escapes: %% gives '%', %n CR LF, %r CR, %t a tab, %. '.', %! '!',
// and %0 ends the text there. Any other '%' is written as it stands.
// Answers the formatted length; 0 (out emptied) when the text is empty or
// memory ran out.
int nFormatMessageTextV(const char16_t *pszFormat, CTString &out, const CMessageArgs &args);

// ---- Lookup ------------------------------------------------------------------
// One lookup: filled by the search.
struct CMessageLocator {
  int32_t nMessage = 0;
  int32_t nLanguage = 0;
  const uint8_t *pPacked = nullptr;
  int32_t nPackedLength = 0;
  int32_t nEncoding = 0;  // 1 UTF-8, 2 UTF-16LE
  int32_t nAttribute = -1;
};

// A block of packed records and its index of record offsets, built once.
class CMessageBlock {
 public:
  enum : int { kIndexSize = 186 };  // offsets of 185 records and the end
  using CompareFn = int (*)(int32_t nMessage, const uint8_t *pRecord);
  CMessageBlock(const uint8_t *pRecords, CompareFn pfnCompare) : m_pRecords(pRecords), m_pfnCompare(pfnCompare) {}

  const uint8_t *pRecords() const { return m_pRecords; }
  CompareFn pfnCompare() const { return m_pfnCompare; }
  // Builds the index on first use; every caller sees it complete.
  void EnsureIndex();
  bool bIsIndexBuilt() const { return m_bBuilt.load(std::memory_order_acquire); }
  int nOffsetCount() const { return m_nOffsets; }
  uint32_t nOffsetAt(int n) const { return m_anOffsets[n]; }

 private:
  const uint8_t *m_pRecords;
  CompareFn m_pfnCompare;
  uint32_t m_anOffsets[kIndexSize] = {};
  std::atomic<bool> m_bBuilt{false};
  int m_nOffsets = 0;
  std::once_flag m_once;
};

// The message language: a Windows primary language identifier.
int32_t nLanguageFromBuildTag(char16_t chTag);
int32_t nLanguageFromBuildTag();  // from the build tag's third character
int32_t nCurrentMessageLanguage();

// The block for a language: 10 the first, 12 the third, any other the second.
CMessageBlock &MessageBlockForLanguage(int32_t nLanguage);

bool bFindInBlock(CMessageLocator *pLocator, CMessageBlock &block);
// This module's message finder (the descriptor's).
bool bFindMessageRecord(CMessageLocator *pLocator);

// Unpacker results.
enum : int { kUnpackComplete = 0, kUnpackCut = 2, kUnpackBadText = 4, kUnpackLiteralOverrun = 5 };
// Unpacks the located text into pBuffer (*pnSize characters with the
// terminator). On return *pnSize is the text's length in characters. A null
// buffer or a size below 1 writes nothing, answers 0 and sets *pnSize to 0.
int nUnpackMessage(char16_t *pBuffer, int32_t *pnSize, const CMessageLocator &locator);
// A new MemAlloc block holding the located text; null when out of memory or
// when unpacking fails. The caller frees it with platform::MemFree.
char16_t *pszUnpackMessage(const CMessageLocator &locator);

// ---- Host callback -----------------------------------------------------------
void SetHostMessageCallback(abi::HostMessageCallback pfnCallback);
abi::HostMessageCallback pfnGetHostMessageCallback();
// The callback's answer, or 0 when none is registered.
int32_t nCallHostMessageCallback(int32_t nMessage, char16_t *pBuffer, int32_t nSize);

// ---- Module side -------------------------------------------------------------
// The text of a message into the caller's buffer (nSize characters with the
// terminator): the host's length, else the length of the module's text, nSize
// - 1 when it was cut, 0 when absent. A null buffer or a size below 1: 0, and
// nothing is written.
int32_t nGetMessageText(int32_t nMessage, char16_t *pBuffer, int32_t nSize);
// 0 to 3, -1 when the block of the current language lacks the message.
int32_t nGetMessageAttribute(int32_t nMessage);

bool bLoadHostMessage(int32_t nMessage, CTString &out);
// nLanguage 0: the current language.
bool bLoadMessageEx(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, int32_t nLanguage);
bool bLoadMessage(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out);
bool bLoadMessageFormatV(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, const CMessageArgs &args);
bool _bLoadMessageFormatV(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, const CMessageArgs &args);
template <class... A>
bool bLoadMessageFormat(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, const A &...args) {
  return bLoadMessageFormatV(pModule, nMessage, out, CMessageArgs(args...));
}

// CommandeComposante's work (the export catches at the boundary).
intptr_t nCommandeComposante(int nCommand, intptr_t nParam);

}  // namespace rurir
