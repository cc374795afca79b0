// Message lookup: the host callback, then the module's packed blocks, and the
// loaders that format with typed arguments. Not the blocks, the unpacker or
// the formatter themselves (foundation/MessageBlock, foundation/MessageFormat).
#include "foundation/MessageText.h"

#include <atomic>
#include <new>

#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"

namespace rurir {

namespace {

// Looks up message texts by number, asking a registered host callback first and falling back to
// the packed records for the language. The raw-buffer lookup and the string loaders both keep that
// order; attributes come from the packed records alone. The formatting loader fetches a text as
// its format and then inserts the typed arguments. The callback pointer is the state these
// functions share, held atomically.
std::atomic<abi::HostMessageCallback> gpfnHostMessageCallback{nullptr};

}  // namespace

// ---- Host callback -----------------------------------------------------------

void SetHostMessageCallback(abi::HostMessageCallback pfnCallback) { gpfnHostMessageCallback.store(pfnCallback); }

abi::HostMessageCallback pfnGetHostMessageCallback() { return gpfnHostMessageCallback.load(); }

int32_t nCallHostMessageCallback(int32_t nMessage, char16_t *pBuffer, int32_t nSize) {
  // One load serves both the test and the call, so clearing the callback on another thread cannot
  // turn it null in between.
  abi::HostMessageCallback pfn = gpfnHostMessageCallback.load();
  return pfn ? pfn(nMessage, pBuffer, nSize) : 0;
}

// Tries a stack buffer first and repeats the call with a heap block when the host reports a longer
// text. A false answer leaves out untouched.
bool bLoadHostMessage(int32_t nMessage, CTString &out) {
  enum : int32_t { kFirstSize = 256 };
  char16_t aBuffer[kFirstSize + 1];
  int32_t n = nCallHostMessageCallback(nMessage, aBuffer, kFirstSize);
  if (n <= 0) return false;
  if (n <= kFirstSize) {
    out.SetN(aBuffer, n);  // by the length the host gave, never by a terminator
    return true;
  }
  const int32_t nSize = n;
  MemBlockPtr<char16_t> block = pAllocBlock<char16_t>(static_cast<size_t>(nSize) + 1);
  // Running out of memory throws, because false would read as an absent message and send the
  // caller to the module's own text.
  if (!block) throw std::bad_alloc();
  char16_t *pBig = block.get();
  n = nCallHostMessageCallback(nMessage, pBig, nSize);
  if (n <= 0) return false;
  // The second answer may differ from the first. If 300 was reported and 320 comes back, only the
  // 300 units offered are copied.
  out.SetN(pBig, n < nSize ? n : nSize);
  return true;
}

// ---- Module side -------------------------------------------------------------

int32_t nGetMessageText(int32_t nMessage, char16_t *pBuffer, int32_t nSize) {
  if (!pBuffer || nSize < 1) return 0;
  if (gpfnHostMessageCallback.load()) {
    int32_t n = nCallHostMessageCallback(nMessage, pBuffer, nSize);
    if (n > 0) {
      pBuffer[n < nSize ? n : nSize - 1] = 0;  // the host's text ends within the buffer
      // The host's length is returned uncapped: 300 for a buffer of 100 means the terminator
      // stands at index 99 and the text was cut.
      return n;
    }
  }
  CMessageLocator locator;
  locator.nMessage = nMessage;
  locator.nLanguage = nCurrentMessageLanguage();
  if (!bFindMessageRecord(&locator)) return 0;
  // Goes in as the buffer size and comes back as the text's length.
  int32_t nLength = nSize;
  int r = nUnpackMessage(pBuffer, &nLength, locator);
  if (r == kUnpackComplete) return nLength;
  if (r == kUnpackCut) return nSize - 1;
  // A failed unpack may have left part of the text behind, so the buffer is emptied to match the
  // answer 0.
  pBuffer[0] = 0;
  return 0;
}

int32_t nGetMessageAttribute(int32_t nMessage) {
  CMessageLocator locator;
  locator.nMessage = nMessage;
  locator.nLanguage = nCurrentMessageLanguage();
  return bFindMessageRecord(&locator) ? locator.nAttribute : -1;
}

bool bLoadMessageEx(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, int32_t nLanguage) {
  // The host receives only the number, so nLanguage has no effect on a text it supplies.
  if (gpfnHostMessageCallback.load() && bLoadHostMessage(nMessage, out)) return true;
  if (!pModule) pModule = &gstModuleDescriptor;
  CMessageLocator locator;
  locator.nMessage = nMessage;
  locator.nLanguage = nLanguage ? nLanguage : nCurrentMessageLanguage();
  if (!pModule->pfnFindMessage || !pModule->pfnFindMessage(&locator)) return false;
  MemBlockPtr<char16_t> text(pszUnpackMessage(locator));
  if (!text) {
    out.Empty();  // the record exists: an empty load, not an absent one
    return true;
  }
  out.Set(text.get());
  return true;
}

bool bLoadMessage(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out) {
  return bLoadMessageEx(pModule, nMessage, out, 0);
}

// The format is loaded into its own string, so arguments may point into out. An absent message
// leaves out as it was; one that formats to nothing empties it, and both answer false.
bool _bLoadMessageFormatV(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out,
                          const CMessageArgs &args) {
  CTString format;
  if (!bLoadMessageEx(pModule, nMessage, format, 0)) return false;
  return nFormatMessageTextV(format.pszGet(), out, args) > 0;
}

bool bLoadMessageFormatV(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out,
                         const CMessageArgs &args) {
  return _bLoadMessageFormatV(pModule, nMessage, out, args);
}

}  // namespace rurir
