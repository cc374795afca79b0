// The file stream over the platform's file layer: kept position, error
// recording with system codes, trace lines and the file's name, line reads,
// copies, locks, and the forwarding proxy. No buffering of its own.
#include "foundation/FileStream.h"

#include <locale.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/ErrorDef.h"
#include "foundation/MessageText.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"
#include "foundation/XError.h"
#include "platform/LastError.h"
#include "platform/Memory.h"
#include "platform/WideFormat.h"
#include "platform/WideLength.h"

namespace rurir {

namespace {

// Message numbers of the stream's failures.
enum : int {
  kMsgFlush = 28001,
  kMsgOpenAlways = 28002,
  kMsgRead = 28003,
  kMsgSetEnd = 28004,
  kMsgSeek = 28005,
  kMsgWrite = 28008,
  kMsgOpenExisting = 28139,
  kMsgCreateAlways = 28140,
  kMsgLock = 28145,
  kMsgUnlock = 28146,
};

constexpr int kInfoSourceFile = 1;  // EIT_SRCFILE

// The open's message by disposition; none for the others.
int nOpenMessage(uint32_t nDisposition) {
  switch (nDisposition) {
    case platform::CREATE_ALWAYS: return kMsgCreateAlways;
    case platform::OPEN_EXISTING: return kMsgOpenExisting;
    case platform::OPEN_ALWAYS: return kMsgOpenAlways;
    // FinishError takes 0 as "no message" and still records the file name, so an open with another
    // disposition, CREATE_NEW for one, reports only its system code and name.
    default: return 0;
  }
}

// Path and name lengths in units; paths are far below INT_MAX units.
int nWideLength(const char16_t *psz) { return static_cast<int>(platform::nWideLength(psz)); }

bool bSameText(const char16_t *a, const char16_t *b) {
  // Two nulls count as the same text, while a null and a string differ. Otherwise the comparison
  // goes unit by unit, so case matters.
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

// ---- File helpers -------------------------------------------------------------

bool bDeleteFile(const char16_t *pszPath) { return platform::bDeleteFile(pszPath); }

// Formats into a buffer that must hold IXStream::kFormatUnits units and answers the number of
// units stored without the terminator, or -1 with an empty text when formatting fails. It works on
// a copy of the argument list, so the caller's list is not advanced.
int nVFormatTextW(char16_t *pOut, const char16_t *pszFormat, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int64_t n = platform::nFormatWideV(pOut, IXStream::kFormatUnits, pszFormat, copy);
  va_end(copy);
  if (n < 0) {
    pOut[0] = 0;
    return -1;
  }
  // Text that reaches or exceeds the room is reported as kFormatUnits - 1, the most that fits
  // beside the terminator, so a caller that writes this many units stays inside the buffer.
  return n >= IXStream::kFormatUnits ? IXStream::kFormatUnits - 1 : static_cast<int>(n);
}

// ---- CLongPath -------------------------------------------------------------------

int CLongPath::nGetLength() const {
  // A heap block, once there, holds the path; the inline room counts only without one.
  return m_sLong.bHasBlock() ? m_sLong.nGetLength() : nWideLength(m_aInline);
}

// Answers a writable buffer with room for n units and a terminator, or null when memory runs out.
// A path already on the heap stays there however small n is. The caller writes the text and then
// calls nSetLength, as bSetText does.
char16_t *CLongPath::Reserve(int n) {
  if (n < 0) n = 0;
  if (m_sLong.bHasBlock()) {
    if (m_sLong.nReserve(n) != kSharedOk) return nullptr;
    return m_sLong.pszGetBuffer();
  }
  if (n <= kInlineLimit) {
    // Cuts the inline text to n units: with "abcdef" held and n = 4, "abcd" remains.
    if (nWideLength(m_aInline) > n) m_aInline[n] = 0;
    return m_aInline;
  }
  int nLength = nWideLength(m_aInline);
  // The heap string is built completely in a local first, so a failed reservation or copy leaves
  // the inline text as it was.
  CSharedString heap;
  if (heap.nReserve(n) != kSharedOk) return nullptr;
  if (nLength > 0 && heap.nSetN(m_aInline, nLength) != kSharedOk) return nullptr;
  m_sLong = static_cast<CSharedString &&>(heap);
  // The text now lives on the heap, so the inline copy is emptied and no stale path is left behind
  // for a later return to the inline room.
  m_aInline[0] = 0;
  return m_sLong.pszGetBuffer();
}

// Answers the length that was set, a negative n counting as 0, or -1 when the heap block could not
// be made unique.
int CLongPath::nSetLength(int n) {
  if (n < 0) n = 0;
  if (m_sLong.bHasBlock()) {
    // The block must belong to this string alone before its length is written; otherwise another
    // holder of the same block would see its text change.
    if (m_sLong.nMakeUnique() != kSharedOk) return -1;
    if (n == 0) {
      // Length 0 gives up the heap part and also empties the inline room, so the object is back in
      // its inline form.
      m_sLong.Empty();
      m_aInline[0] = 0;
      return 0;
    }
    m_sLong.SetLength(n);
    return n;
  }
  if (n <= kInlineLimit) m_aInline[n] = 0;
  return n;
}

// Resolves the path to a full one and takes it over only once it is complete: each failing return
// leaves the held path unchanged. The callers read the reason from the last error code.
bool CLongPath::SetFullPath(const char16_t *pszPath) {
  // First into the inline room; a longer result goes to the heap part.
  char16_t aFirst[kInlineLimit + 1];
  size_t n = platform::nGetFullPathName(pszPath, aFirst, kInlineLimit + 1);
  if (n == 0) return false;
  // nGetFullPathName answers the length without the terminator when the result fits, and the size
  // needed with the terminator when it does not. A value up to kInlineLimit therefore means that
  // aFirst holds the whole path, and n + 1 units are copied to take the terminator along.
  if (n <= kInlineLimit) {
    m_sLong.Empty();
    std::memcpy(m_aInline, aFirst, (n + 1) * sizeof(char16_t));
    return true;
  }
  size_t nNeeded = n;  // with the terminator
  // Checked as size_t before the value is narrowed to the int that nReserve and SetLength take.
  if (nNeeded - 1 > static_cast<size_t>(kSharedMaxUnits)) {
    platform::SetLastErrorCode(platform::kErrorFilenameExcedRange);
    return false;
  }
  CSharedString heap;
  if (heap.nReserve(static_cast<int>(nNeeded)) != kSharedOk) {
    platform::SetLastErrorCode(platform::kErrorOutOfMemory);
    return false;
  }
  size_t nLength = platform::nGetFullPathName(pszPath, heap.pszGetBuffer(), nNeeded);
  // The second call resolves the path again and may get another result, for example when the
  // current directory changed in between. A result that no longer fits the reserved room is
  // refused.
  if (nLength == 0 || nLength >= nNeeded) return false;
  // The platform call wrote straight into the buffer, so the string has to be told its length.
  heap.SetLength(static_cast<int>(nLength));
  m_sLong = static_cast<CSharedString &&>(heap);
  m_aInline[0] = 0;
  return true;
}

bool CLongPath::MakeFull() {
  // SetFullPath replaces the storage that pszGet points into, so it is given a separate copy to
  // read from.
  CTString copy(pszGet());
  return SetFullPath(copy.pszGet());
}

// Stores the text as given, without resolving it. bOpen uses this when no full path can be made,
// so that the error can still name what was asked for.
bool CLongPath::bSetText(const char16_t *pszText) {
  int n = nWideLength(pszText);
  char16_t *p = Reserve(n);
  if (!p) return false;
  // memmove, because the given text may overlap the buffer it is copied to.
  std::memmove(p, pszText, static_cast<size_t>(n) * sizeof(char16_t));
  p[n] = 0;
  return nSetLength(n) >= 0;
}

void CLongPath::Clear() {
  m_sLong.Empty();
  m_aInline[0] = 0;
}

// ---- IXStream: life and errors ------------------------------------------------

IXStream::IXStream() { m_pclError.reset(new _CXErrorModule74()); }

// The stream and its error object are allocated separately and either may throw; both cases become
// a null answer that callers must check.
IXStream *IXStream::pclCreate() {
  try {
    return new IXStream();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

IXStream::~IXStream() {
  // Only the descriptor needs closing by hand, since the members release themselves. A failure to
  // close has nowhere to be reported here.
  if (m_hFile != platform::kInvalidFileHandle) platform::bCloseFile(m_hFile);
}

const char16_t *IXStream::pszMessageName() const {
  // A display name, when set, replaces the path in messages and in the recorded source file;
  // pszGetPath still answers the real path.
  return m_pszDisplayName ? m_pszDisplayName.get() : m_clPath.pszGet();
}

// Level 1 is the state without an error. The copy functions below test for it to find out which of
// two streams failed.
void IXStream::ResetError() { m_pclError->nSetLevel(1); }

void IXStream::AddDebugLine(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  m_pclError->AppendDebugFormatV(pszFormat, args);
  va_end(args);
}

// First half of recording a failure: level, component, system code and the handle line. The caller
// may add its own debug lines and then ends with FinishError. It takes the system code as a value
// because recording may change the last error code, so callers fetch the code before this and set
// it again afterwards.
void IXStream::BeginSystemError(uint32_t nCode) {
  m_pclError->nSetLevel(3);
  m_pclError->SetComponent(&gstModuleDescriptor, true);
  m_pclError->SetSystemError(nCode);
  AddDebugLine(u"##(IXStream)-Handle=<%p>##", reinterpret_cast<void *>(static_cast<intptr_t>(m_hFile)));
}

void IXStream::FinishError(int nMessage) {
  const char16_t *pszName = pszMessageName();
  // Message number 0 leaves the text out; the file name below is recorded all the same.
  if (nMessage != 0) m_pclError->PrependMessageV(&gstModuleDescriptor, nMessage, CMessageArgs(pszName));
  m_pclError->nSetInfo(kInfoSourceFile, pszName);
}

void IXStream::FinishError(int nMessage, uint64_t nOffset, uint64_t nLength) {
  const char16_t *pszName = pszMessageName();
  // The form for lock failures, whose messages name the byte range as well. The casts give the
  // variable arguments one fixed type whatever uint64_t is on the platform.
  m_pclError->PrependMessageV(&gstModuleDescriptor, nMessage,
                             CMessageArgs(pszName, static_cast<unsigned long long>(nOffset),
                                          static_cast<unsigned long long>(nLength)));
  m_pclError->nSetInfo(kInfoSourceFile, pszName);
}

bool IXStream::bFailSystem(uint32_t nCode, int nMessage) {
  BeginSystemError(nCode);
  FinishError(nMessage);
  // Set last, so that the caller finds the code of the failed operation and not one left by the
  // recording. The constant false lets callers write "return bFailSystem(...)".
  platform::SetLastErrorCode(nCode);
  return false;
}

bool IXStream::bFailOutOfMemory() {
  m_pclError->SetOutOfMemory();
  platform::SetLastErrorCode(platform::kErrorOutOfMemory);
  return false;
}

void *IXStream::pCopyBuffer() {
  // Allocated at the first copy and kept for the stream's life, so repeated copies share one
  // block. After a failed allocation the pointer is still null and the next copy tries again.
  if (!m_pSpare) m_pSpare = pAllocBlock<char>(kCopyBuffer);
  return m_pSpare.get();
}

// ---- IXStream: open and close ---------------------------------------------------

bool IXStream::bOpen(const char16_t *pszPath, uint32_t nAccess, uint32_t nShare, uint32_t nDisposition,
                     uint32_t nFlags, bool *pbCreated) {
  using namespace platform;
  ResetError();
  if (pbCreated) *pbCreated = false;
  // A second open would lose the first descriptor.
  if (m_hFile != kInvalidFileHandle) Close();
  // A null path opens the one already held, which is how bReopen works. A path equal to the held
  // text is also taken as it stands, so a change of the current directory does not redirect it.
  if (pszPath && !bSameText(pszPath, m_clPath.pszGet()) && !m_clPath.SetFullPath(pszPath)) {
    // No full path (an empty name, an invalid one, no memory): the message
    // names the path as given.
    uint32_t nCode = nGetLastErrorCode();
    // Here the code is fetched before bSetText runs, as that call may allocate and disturb it.
    if (nCode == kErrorOutOfMemory || !m_clPath.bSetText(pszPath)) return bFailOutOfMemory();
    m_nAccess = nAccess;
    return bFailSystem(nCode, nOpenMessage(nDisposition));
  }
  m_nAccess = nAccess;
  const char16_t *pszFull = m_clPath.pszGet();
  bool bExisted = false;
  FileHandle hFile;
  // OPEN_ALWAYS is done in two steps so that an existing file can be told from a new one: first an
  // open that needs the file, then one that may create it. If somebody else creates the file
  // between the steps, bExisted comes back true and *pbCreated stays false.
  if (nDisposition == OPEN_ALWAYS) {
    hFile = hOpenFile(pszFull, nAccess, nShare, OPEN_EXISTING, nFlags, &bExisted);
    if (hFile != kInvalidFileHandle) {
      // As on Windows, a successful OPEN_ALWAYS on an existing file leaves "already exists" as the
      // last error code; it is no failure.
      SetLastErrorCode(kErrorAlreadyExists);
    } else {
      hFile = hOpenFile(pszFull, nAccess, nShare, OPEN_ALWAYS, nFlags, &bExisted);
      if (hFile != kInvalidFileHandle && pbCreated) *pbCreated = !bExisted;
    }
  } else {
    hFile = hOpenFile(pszFull, nAccess, nShare, nDisposition, nFlags, &bExisted);
    // CREATE_ALWAYS reports "created" even when it replaced an existing file; bExisted is not
    // consulted here.
    bool bMade = nDisposition == CREATE_ALWAYS || nDisposition == CREATE_NEW;
    if (hFile != kInvalidFileHandle && bMade && pbCreated) *pbCreated = true;
  }
  if (hFile == kInvalidFileHandle) {
    uint32_t nCode = nGetLastErrorCode();
    return bFailSystem(nCode, nOpenMessage(nDisposition));
  }
  m_hFile = hFile;
  // A new descriptor starts at offset 0. From here on m_nPosition has to follow each read, write
  // and seek, since bReadAt and bWriteAt skip their seek on its word.
  m_nPosition = 0;
  return true;
}

void IXStream::Close() {
  if (m_hFile == platform::kInvalidFileHandle) return;
  // The descriptor is gone even when close reports an error.
  platform::bCloseFile(m_hFile);
  m_hFile = platform::kInvalidFileHandle;
  m_nPosition = 0;
  m_nAccess = 0;
  // The display name belongs to one opening and has to be set again after a reopen. The path is
  // kept, because bReopen opens it again.
  m_pszDisplayName.reset();
}

bool IXStream::bReopen(uint32_t nAccess, uint32_t nShare, uint32_t nDisposition, uint32_t nFlags) {
  // Close leaves m_clPath alone, so the null path below means the same file.
  Close();
  return bOpen(nullptr, nAccess, nShare, nDisposition, nFlags, nullptr);
}

// ---- IXStream: reads, writes, positions ----------------------------------------------

bool IXStream::bWrite(const void *pBuffer, uint32_t n, uint32_t *pnWritten) {
  ResetError();
  // Writing nothing succeeds without touching the descriptor, so it does not show whether the
  // stream is open.
  if (n == 0) {
    if (pnWritten) *pnWritten = 0;
    return true;
  }
  size_t nDone = 0;
  bool bOk = platform::bWriteFile(m_hFile, pBuffer, n, &nDone);
  // The position moves by what was really written, on failure too. If 40 of 100 bytes go out
  // before an error, the position grows by 40, *pnWritten is 40 and the answer is false.
  m_nPosition += static_cast<int64_t>(nDone);
  if (pnWritten) *pnWritten = static_cast<uint32_t>(nDone);
  if (bOk) return true;
  uint32_t nCode = platform::nGetLastErrorCode();
  BeginSystemError(nCode);
  AddDebugLine(u"##(IXStream)-Access=<%x>##", m_nAccess);
  FinishError(kMsgWrite);
  platform::SetLastErrorCode(nCode);
  return false;
}

bool IXStream::bRead(void *pBuffer, uint32_t n, uint32_t *pnRead) {
  ResetError();
  // A null pnRead asks for exactly n bytes. With 4 bytes left and n = 10, the call fails without
  // pnRead, but succeeds with *pnRead = 4 when the caller passes it. The position moves by 4 in
  // both cases.
  bool bExact = pnRead == nullptr;
  // Kept for the debug line below, because m_nPosition has already moved by then.
  int64_t nOffset = m_nPosition;
  size_t nDone = 0;
  bool bOk = platform::bReadFile(m_hFile, pBuffer, n, &nDone);
  m_nPosition += static_cast<int64_t>(nDone);
  if (pnRead) *pnRead = static_cast<uint32_t>(nDone);
  if (bOk && (!bExact || nDone == n)) return true;
  // A short exact read is no system failure, so it is recorded with code 0, which also becomes the
  // last error code.
  uint32_t nCode = bOk ? 0 : platform::nGetLastErrorCode();
  BeginSystemError(nCode);
  AddDebugLine(u"##(IXStream)-bExact=<%d>##", bExact ? 1 : 0);
  AddDebugLine(u"##(IXStream)-A lire=<%u>, lu=<%u>##", n, static_cast<uint32_t>(nDone));
  AddDebugLine(u"##(IXStream)-Offset=<%I64u>##", static_cast<uint64_t>(nOffset));
  FinishError(kMsgRead);
  platform::SetLastErrorCode(nCode);
  return false;
}

bool IXStream::bWriteAt(uint64_t nOffset, const void *pBuffer, uint32_t n, uint32_t *pnWritten) {
  // The seek is left out when the stream already stands there, which makes sequential writes
  // cheap. Afterwards the position is behind the written bytes; it does not return to where it
  // was.
  if (static_cast<int64_t>(nOffset) != m_nPosition && !bSeek(static_cast<int64_t>(nOffset), 0)) return false;
  return bWrite(pBuffer, n, pnWritten);
}

bool IXStream::bReadAt(uint64_t nOffset, void *pBuffer, uint32_t n, uint32_t *pnRead) {
  if (static_cast<int64_t>(nOffset) != m_nPosition && !bSeek(static_cast<int64_t>(nOffset), 0)) return false;
  return bRead(pBuffer, n, pnRead);
}

bool IXStream::bSeek(int64_t nDistance, uint32_t nMethod) {
  ResetError();
  int64_t nNew = 0;
  if (platform::bSeekFile(m_hFile, nDistance, nMethod, &nNew)) {
    // The platform's answer is taken over, so the position is right for distances from the start,
    // the current place or the end alike. On failure the old position stays.
    m_nPosition = nNew;
    return true;
  }
  uint32_t nCode = platform::nGetLastErrorCode();
  BeginSystemError(nCode);
  FinishError(kMsgSeek);
  platform::SetLastErrorCode(nCode);
  return false;
}

int64_t IXStream::qwSeekEnd() { return bSeek(0, platform::FILE_END) ? m_nPosition : -1; }

int64_t IXStream::qwGetSize() {
  // The size is found by seeking to the end and back, so this call moves the descriptor and resets
  // the recorded error. If the way back fails, the answer is -1 and the position stays at the end.
  int64_t nOld = m_nPosition;
  if (!bSeek(0, platform::FILE_END)) return -1;
  int64_t nSize = m_nPosition;
  if (!bSeek(nOld, platform::FILE_BEGIN)) return -1;
  return nSize;
}

int64_t IXStream::qwGetPosition() const { return m_nPosition; }

bool IXStream::bFlush() {
  ResetError();
  if (platform::bFlushFile(m_hFile)) return true;
  return bFailSystem(platform::nGetLastErrorCode(), kMsgFlush);
}

bool IXStream::bSetEnd(int64_t nOffset, int nOrigin) {
  ResetError();
  // nOrigin has its own numbering: 0 counts from the start, 1 from the end. Another value is
  // refused without an error being recorded.
  if (nOrigin != 0 && nOrigin != 1) return false;
  // The end is set at the current position, hence the seek first. For a file of 100 bytes, nOffset
  // = -20 with nOrigin = 1 seeks to 80 and cuts the file there; the stream is left at the new end.
  if (!bSeek(nOffset, nOrigin == 0 ? platform::FILE_BEGIN : platform::FILE_END)) return false;
  if (platform::bSetEndOfFile(m_hFile)) return true;
  return bFailSystem(platform::nGetLastErrorCode(), kMsgSetEnd);
}

bool IXStream::bExtend(int64_t n) {
  ResetError();
  // Nothing to add writes nothing (the last byte is data); a negative count
  // would write inside the file.
  if (n == 0) return true;
  if (n < 0) return bFailSystem(platform::kErrorInvalidParameter, kMsgSetEnd);
  // One byte written at the last new offset makes the file grow. With 100 bytes and n = 10 the
  // seek goes to 109, and the write brings the size to 110.
  if (!bSeek(n - 1, platform::FILE_END)) return false;
  const uint8_t zero = 0;
  return bWrite(&zero, 1, nullptr);
}

bool IXStream::bPreallocate(int64_t nSize) {
  ResetError();
  if (nSize < 0) return bFailSystem(platform::kErrorInvalidParameter, kMsgSetEnd);
  int64_t nOldSize = 0;
  // The old size has to be read before bSetEnd changes it; the last step depends on it.
  if (!platform::bGetFileSize(m_hFile, &nOldSize)) return bFailSystem(platform::nGetLastErrorCode(), kMsgSetEnd);
  if (!bSetEnd(nSize, 0)) return false;
  if (nSize == 0) return true;
  // Reserves the blocks, zero-filled (old disk contents never show); a
  // failure to reserve is no failure of the call: the size is already set.
  uint32_t nSaved = platform::nGetLastErrorCode();
  platform::bAllocateFile(m_hFile, 0, nSize);
  // A refused reservation would otherwise leave its code behind although the call goes on to
  // succeed.
  platform::SetLastErrorCode(nSaved);
  // The closing zero byte only where the file grew: below the old size it
  // would overwrite data.
  if (nOldSize >= nSize) return true;
  const uint8_t zero = 0;
  // Growing from 100 to 4096 bytes writes offset 4095. The position then is nSize, the same place
  // where bSetEnd leaves it when the file did not grow.
  return bWriteAt(static_cast<uint64_t>(nSize - 1), &zero, 1, nullptr);
}

// ---- IXStream: formatted writes ---------------------------------------------------------

bool IXStream::bPrintfW(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  bool b = bVPrintfW(pszFormat, args);
  va_end(args);
  return b;
}

bool IXStream::bPrintfA(const char *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  bool b = bVPrintfA(pszFormat, args);
  va_end(args);
  return b;
}

bool IXStream::bVPrintfW(const char16_t *pszFormat, va_list args) {
  char16_t aText[kFormatUnits];
  int n = nVFormatTextW(aText, pszFormat, args);
  if (n < 0) n = 0;
  // The count is in bytes, so 5 units give 10 bytes on disk; the terminator is not written. Text
  // beyond kFormatUnits - 1 units has been cut by nVFormatTextW.
  return bWrite(aText, static_cast<uint32_t>(n) * sizeof(char16_t), nullptr);
}

bool IXStream::bVPrintfA(const char *pszFormat, va_list args) {
  char aText[kFormatUnits];
  // Numbers are written as the C locale writes them, whatever the host set.
  locale_t hC = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // uselocale changes the locale of this thread only, so other threads are not disturbed. If the C
  // locale cannot be made, the current one is used.
  locale_t hOld = hC ? uselocale(hC) : static_cast<locale_t>(nullptr);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(aText, sizeof aText, pszFormat ? pszFormat : "", copy);
  va_end(copy);
  if (hC) {
    // The old locale goes back in before hC is freed, since a locale still in use must not be
    // freed.
    uselocale(hOld);
    freelocale(hC);
  }
  if (n < 0) n = 0;
  // vsnprintf answers the length the whole text would have had, which may exceed the buffer; only
  // what was stored may be written.
  if (n >= kFormatUnits) n = kFormatUnits - 1;
  return bWrite(aText, static_cast<uint32_t>(n), nullptr);
}

// ---- IXStream: lines -----------------------------------------------------------------

template <class Unit>
bool IXStream::bReadLine(Unit *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags) {
  // Reads pieces of up to kLinePiece units, looks for a line end, stores the text before it and
  // seeks back to just behind it, as a piece usually reaches into later lines. An empty line
  // answers true with an empty text; false without a recorded error means the end of the file or
  // unusable arguments.
  constexpr int64_t kUnit = sizeof(Unit);
  // Flag bit 0: a lone CR is data; CR LF and a lone LF end the line either way.
  const bool bLoneCrIsData = (nFlags & 1u) != 0;
  if (pbTruncated) *pbTruncated = false;
  if (!pBuffer || nSize < 1) return false;
  pBuffer[0] = 0;
  int nLength = 0;
  const int nRoom = nSize - 1;
  bool bReadAny = false;
  int64_t nNext = m_nPosition;  // file offset of the next unread unit
  // Appends n units of the piece. On overflow it stores what fits, puts the
  // position on the first unit left out and answers kFull (kFailed when that
  // seek fails).
  enum { kAppended, kFull, kFailed };
  auto nAppend = [&](const Unit *p, int n, int64_t nPieceStart) {
    // With nSize = 5 there is room for 4 units: "abcdef" gives "abcd", *pbTruncated becomes true
    // and the position goes to the "e", so the next call reads "ef". A line of exactly 4 units is
    // not truncated.
    if (nLength + n > nRoom) {
      int nFits = nRoom - nLength;
      std::memcpy(pBuffer + nLength, p, static_cast<size_t>(nFits) * kUnit);
      nLength += nFits;
      pBuffer[nLength] = 0;
      if (pbTruncated) *pbTruncated = true;
      return bSeek(nPieceStart + nFits * kUnit, platform::FILE_BEGIN) ? kFull : kFailed;
    }
    std::memcpy(pBuffer + nLength, p, static_cast<size_t>(n) * kUnit);
    nLength += n;
    pBuffer[nLength] = 0;
    return kAppended;
  };
  for (;;) {
    // The position can differ from nNext after the look at the unit behind a closing CR; going
    // back makes sure that this unit is scanned as part of the next piece.
    if (m_nPosition != nNext && !bSeek(nNext, platform::FILE_BEGIN)) return false;
    Unit aPiece[kLinePiece + 1];
    uint32_t nBytes = 0;
    int64_t nPieceStart = m_nPosition;
    // Passing nBytes allows a short read, which is how the end of the file shows itself.
    if (!bRead(aPiece, kLinePiece * kUnit, &nBytes)) return false;
    // Only whole units count: 7 bytes of 2-byte text are 3 units, and nNext then stays in front of
    // the odd byte.
    int nUnits = static_cast<int>(nBytes / kUnit);
    if (nUnits == 0) return bReadAny;  // end of file: the text so far is the last line
    bReadAny = true;
    nNext = nPieceStart + nUnits * kUnit;
    for (int i = 0; i < nUnits; ++i) {
      int nConsumed = 0;  // units through the line end, 0 while none
      if (aPiece[i] == Unit('\n')) {
        nConsumed = i + 1;
      } else if (aPiece[i] == Unit('\r')) {
        bool bHaveNext = i + 1 < nUnits;
        Unit next = bHaveNext ? aPiece[i + 1] : Unit(0);
        // Only a full piece can have more text behind it; after a short one the CR is the last
        // unit of the file.
        if (!bHaveNext && nUnits == kLinePiece) {
          // A CR closing the piece is judged with the unit behind it.
          uint32_t nPeek = 0;
          if (!bRead(&next, kUnit, &nPeek)) return false;
          bHaveNext = nPeek == kUnit;
        }
        // In "a\r\nb" the CR is at i = 1 and 3 units are consumed, so the next line starts at "b".
        // In "a\rb" 2 units are consumed, unless flag bit 0 is set; then the CR stays in the text
        // and the scan goes on.
        if (bHaveNext && next == Unit('\n'))
          nConsumed = i + 2;
        else if (!bLoneCrIsData)
          nConsumed = i + 1;
      }
      if (nConsumed != 0) {
        // Only the i units before the line end are stored; the line end itself never reaches the
        // buffer.
        int nResult = nAppend(aPiece, i, nPieceStart);
        // When the text was cut, nAppend has already placed the position inside the line, and the
        // seek below would skip the rest.
        if (nResult != kAppended) return nResult == kFull;
        return bSeek(nPieceStart + nConsumed * kUnit, platform::FILE_BEGIN);
      }
    }
    // No line end in this piece: all of it belongs to the line, and the loop reads the next one.
    int nResult = nAppend(aPiece, nUnits, nPieceStart);
    if (nResult != kAppended) return nResult == kFull;
    if (nUnits < kLinePiece) {
      // A short piece ends the file; the position stays behind the text.
      return m_nPosition == nNext || bSeek(nNext, platform::FILE_BEGIN);
    }
  }
}

bool IXStream::bReadLineW(char16_t *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags) {
  return bReadLine(pBuffer, nSize, pbTruncated, nFlags);
}

bool IXStream::bReadLineA(char *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags) {
  return bReadLine(pBuffer, nSize, pbTruncated, nFlags);
}

// ---- Copies ------------------------------------------------------------------------

// The copy loop, shared by the stream and the proxy: reads of up to 64 KB
// (partial reads allowed) written to the target; a short read is the end of
// the file and ends the copy well.
template <class Source, class Target>
bool bCopyLoop(Source &source, Target &target, int64_t nCount, void *pBuffer) {
  // A negative count means everything from the current position to the end: at position 30 of 100
  // bytes it becomes 70. A position behind the end gives 0 and copies nothing.
  if (nCount < 0) {
    int64_t nSize = source.qwGetSize();
    if (nSize < 0) return false;
    nCount = nSize - source.qwGetPosition();
    if (nCount < 0) nCount = 0;
  }
  if (nCount == 0) return true;
  if (!pBuffer) return false;
  while (nCount > 0) {
    // A count of 150000 is read as 65536, 65536 and 18928 bytes.
    uint32_t nWant = nCount < IXStream::kCopyBuffer ? static_cast<uint32_t>(nCount) : IXStream::kCopyBuffer;
    uint32_t nRead = 0;
    if (!source.bRead(pBuffer, nWant, &nRead)) return false;
    // The null count pointer leaves the target no way to report a partial write except as a
    // failure.
    if (nRead > 0 && !target.bWrite(pBuffer, nRead, nullptr)) return false;
    nCount -= nRead;
    if (nRead < nWant) return true;
  }
  return true;
}

bool IXStream::bCopyTo(IXStream *pDestination, int64_t nCount) {
  ResetError();
  // There is no message for this case, so only the code and this stream's name are recorded.
  if (!pDestination) return bFailSystem(platform::kErrorInvalidParameter, 0);
  void *pBuffer = nCount != 0 ? pCopyBuffer() : nullptr;
  if (nCount != 0 && !pBuffer) return bFailOutOfMemory();
  // Each side records its own failure: a read error lands in this stream's error object, a write
  // error in the destination's.
  return bCopyLoop(*this, *pDestination, nCount, pBuffer);
}

bool IXStream::bCopyRangeToFile(const char16_t *pszPath, int64_t nOffset, int64_t nCount) {
  using namespace platform;
  if (!bSeek(nOffset, FILE_BEGIN)) return false;
  // Held by a counted pointer: the error recording below may throw, and the
  // target (with its descriptor) must go on that path too.
  RefPtr<IXStream> pTarget(pclCreate());
  if (!pTarget) return bFailOutOfMemory();
  bool bOk = pTarget->bOpen(pszPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                            FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (!bOk) {
    // The target disappears at the end of this function, so its error is copied here, where the
    // caller looks for it.
    m_pclError->CopyFromOther(*pTarget->pclGetError());
  } else if (!bCopyTo(pTarget.get(), nCount)) {
    bOk = false;
    // The failing side's error is the one to report.
    if (m_pclError->nGetLevel() == 1) m_pclError->CopyFromOther(*pTarget->pclGetError());
    // The partial file is closed before it is deleted; Close keeps the path, which the next line
    // needs.
    pTarget->Close();
    // Qualified, because the using directive above also brings platform::bDeleteFile into view.
    rurir::bDeleteFile(pTarget->pszGetPath());
  }
  return bOk;
}

bool IXStream::bAppendFromFile(const char16_t *pszPath, int64_t nOffset, int64_t nCount) {
  using namespace platform;
  // This stream is put at its end first, and bCopyLoop then writes from there on. It stays behind
  // the appended bytes.
  if (qwSeekEnd() < 0) return false;
  RefPtr<IXStream> pSource(pclCreate());  // released on a throwing path too
  if (!pSource) return bFailOutOfMemory();
  // Either step records its failure in the source stream's error, so one copy below serves both.
  bool bOk = pSource->bOpen(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            FILE_FLAG_RANDOM_ACCESS, nullptr) &&
             pSource->bSeek(nOffset, FILE_BEGIN);
  if (!bOk) {
    m_pclError->CopyFromOther(*pSource->pclGetError());
  } else {
    ResetError();
    void *pBuffer = nCount != 0 ? pCopyBuffer() : nullptr;
    if (nCount != 0 && !pBuffer) {
      bOk = bFailOutOfMemory();
    } else if (!bCopyLoop(*pSource, *this, nCount, pBuffer)) {
      bOk = false;
      // Level 1 here means that this stream wrote without an error, so the failure came from
      // reading the source.
      if (m_pclError->nGetLevel() == 1) m_pclError->CopyFromOther(*pSource->pclGetError());
    }
  }
  return bOk;
}

// ---- IXStream: locks --------------------------------------------------------------

bool IXStream::bLockFile(uint64_t nOffset, uint64_t nLength) {
  // The plain form: it neither resets nor records an error, and the caller has only the answer and
  // the last error code. bLockRegion takes the same lock and records a failure with the range.
  return platform::bLockFile(m_hFile, nOffset, nLength, true, false);
}

bool IXStream::bUnlockFile(uint64_t nOffset, uint64_t nLength) {
  return platform::bUnlockFile(m_hFile, nOffset, nLength);
}

bool IXStream::bLockRegion(uint64_t nOffset, uint64_t nLength) {
  ResetError();
  if (platform::bLockFile(m_hFile, nOffset, nLength, true, false)) return true;
  uint32_t nCode = platform::nGetLastErrorCode();
  BeginSystemError(nCode);
  FinishError(kMsgLock, nOffset, nLength);
  platform::SetLastErrorCode(nCode);
  return false;
}

bool IXStream::bUnlockRegion(uint64_t nOffset, uint64_t nLength) {
  ResetError();
  if (platform::bUnlockFile(m_hFile, nOffset, nLength)) return true;
  uint32_t nCode = platform::nGetLastErrorCode();
  BeginSystemError(nCode);
  FinishError(kMsgUnlock, nOffset, nLength);
  platform::SetLastErrorCode(nCode);
  return false;
}

bool IXStream::bLockHeader(bool bLock, bool bExclusive) {
  ResetError();
  // An exclusive lock covers bytes 0 and 1, a shared one byte 0 only. The unlocking call must pass
  // the same bExclusive as the locking one, because the range is worked out from it again.
  uint64_t nLength = bExclusive ? 2 : 1;
  if (!bLock) {
    // Unlocking always answers true and keeps the last error code, so it can be used on failure
    // paths without hiding the first error.
    uint32_t nSaved = platform::nGetLastErrorCode();
    platform::bUnlockFile(m_hFile, 0, nLength);
    platform::SetLastErrorCode(nSaved);
    return true;
  }
  if (platform::bLockFile(m_hFile, 0, nLength, bExclusive, true)) return true;
  uint32_t nCode = platform::nGetLastErrorCode();
  BeginSystemError(nCode);
  FinishError(kMsgLock, 0, 1);
  platform::SetLastErrorCode(nCode);
  return false;
}

// ---- IXStream: names and state ---------------------------------------------------------

const char16_t *IXStream::pszGetPath() const { return m_clPath.pszGet(); }
const char16_t *IXStream::pszGetName() const { return m_clPath.pszGet(); }
bool IXStream::bIsOpen() const { return m_hFile != platform::kInvalidFileHandle; }
CXError *IXStream::pclGetError() { return m_pclError.get(); }
CXError *IXStream::pclGetErrorObject() { return m_pclError.get(); }
uint32_t IXStream::dwGetAccess() const { return m_nAccess; }

bool IXStream::bSetDisplayName(const char16_t *pszName) {
  MemBlockPtr<char16_t> copy;
  if (pszName) {
    const size_t n = platform::nWideLength(pszName);
    copy = pAllocBlock<char16_t>(n + 1);
    // The copy is made before the old name is replaced, so a failed allocation keeps the old one.
    // A null name clears it, and messages go back to the path.
    if (!copy) return false;
    std::memcpy(copy.get(), pszName, (n + 1) * sizeof(char16_t));
  }
  m_pszDisplayName = std::move(copy);
  return true;
}

bool IXStream::bGetPathFromHandle(char16_t *pOut) {
  // The caller's buffer must have room for 260 units, as no size is passed in.
  constexpr size_t kUnits = 260;
  if (bIsUNCPath(m_clPath.pszGet())) return false;
  return platform::bGetPathFromHandle(m_hFile, pOut, kUnits);
}

// ---- CXStreamProxy -----------------------------------------------------------------

CXStreamProxy::~CXStreamProxy() { ReleaseTarget(); }

IXStream *CXStreamProxy::pclCreateTarget() { return IXStream::pclCreate(); }

void CXStreamProxy::ReleaseTarget() {
  m_pTarget.reset();
  m_bCreatedTarget = false;
}

void CXStreamProxy::SetTarget(IXStream *pTarget) {
  // The flag tells a target given from outside from one that bOpen made itself.
  m_bCreatedTarget = false;
  m_pTarget.reset(pTarget);
}

bool CXStreamProxy::bOpen(const char16_t *pszPath, uint32_t nAccess, uint32_t nShare, uint32_t nDisposition,
                          uint32_t nFlags, bool *pbCreated) {
  // The target is made at the first open and used again by later ones. It stays even when its open
  // fails, so pclGetError can still answer the reason; when it cannot be made at all, there is no
  // error object to ask.
  if (!m_pTarget) {
    IXStream *pTarget = pclCreateTarget();
    if (!pTarget) return false;
    m_pTarget.reset(pTarget);
    m_bCreatedTarget = true;
  }
  return m_pTarget->bOpen(pszPath, nAccess, nShare, nDisposition, nFlags, pbCreated);
}

void CXStreamProxy::Close() {
  // The target itself stays, closed, so that bReopen can open its path again.
  if (m_pTarget) m_pTarget->Close();
}

bool CXStreamProxy::bReopen(uint32_t nAccess, uint32_t nShare, uint32_t nDisposition, uint32_t nFlags) {
  return m_pTarget && m_pTarget->bReopen(nAccess, nShare, nDisposition, nFlags);
}

bool CXStreamProxy::bWrite(const void *pBuffer, uint32_t n, uint32_t *pnWritten) {
  // Without a target the forwarding calls answer false and do not touch the output arguments, so a
  // caller must not read *pnWritten then.
  return m_pTarget && m_pTarget->bWrite(pBuffer, n, pnWritten);
}

bool CXStreamProxy::bWriteAt(uint64_t nOffset, const void *pBuffer, uint32_t n, uint32_t *pnWritten) {
  return m_pTarget && m_pTarget->bWriteAt(nOffset, pBuffer, n, pnWritten);
}

bool CXStreamProxy::bRead(void *pBuffer, uint32_t n, uint32_t *pnRead) {
  return m_pTarget && m_pTarget->bRead(pBuffer, n, pnRead);
}

bool CXStreamProxy::bReadAt(uint64_t nOffset, void *pBuffer, uint32_t n, uint32_t *pnRead) {
  return m_pTarget && m_pTarget->bReadAt(nOffset, pBuffer, n, pnRead);
}

bool CXStreamProxy::bSeek(int64_t nDistance, uint32_t nMethod) {
  return m_pTarget && m_pTarget->bSeek(nDistance, nMethod);
}

// Without a target the answer is -1, the same value the stream gives for a failure.
int64_t CXStreamProxy::qwGetSize() { return m_pTarget ? m_pTarget->qwGetSize() : -1; }
int64_t CXStreamProxy::qwSeekEnd() { return m_pTarget ? m_pTarget->qwSeekEnd() : -1; }
bool CXStreamProxy::bFlush() { return m_pTarget && m_pTarget->bFlush(); }

bool CXStreamProxy::bSetEnd(int64_t nOffset, int nOrigin) {
  return m_pTarget && m_pTarget->bSetEnd(nOffset, nOrigin);
}

bool CXStreamProxy::bExtend(int64_t n) { return m_pTarget && m_pTarget->bExtend(n); }

bool CXStreamProxy::bPrintfW(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  bool b = bVPrintfW(pszFormat, args);
  va_end(args);
  return b;
}

bool CXStreamProxy::bPrintfA(const char *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  bool b = bVPrintfA(pszFormat, args);
  va_end(args);
  return b;
}

bool CXStreamProxy::bVPrintfW(const char16_t *pszFormat, va_list args) {
  return m_pTarget && m_pTarget->bVPrintfW(pszFormat, args);
}

bool CXStreamProxy::bVPrintfA(const char *pszFormat, va_list args) {
  return m_pTarget && m_pTarget->bVPrintfA(pszFormat, args);
}

bool CXStreamProxy::bReadLineW(char16_t *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags) {
  return m_pTarget && m_pTarget->bReadLineW(pBuffer, nSize, pbTruncated, nFlags);
}

bool CXStreamProxy::bReadLineA(char *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags) {
  return m_pTarget && m_pTarget->bReadLineA(pBuffer, nSize, pbTruncated, nFlags);
}

bool CXStreamProxy::bCopyTo(CXStreamProxy *pDestination, int64_t nCount) {
  if (!m_pTarget || !pDestination) return false;
  MemBlockPtr<> pBuffer;
  if (nCount != 0) {
    // The proxy has no buffer of its own to keep, so each copy allocates one and frees it on
    // return.
    pBuffer = pAllocBlock<char>(IXStream::kCopyBuffer);
    if (!pBuffer) {
      // There is a target at this point, so the failure can be recorded in its error object.
      m_pTarget->pclGetError()->SetOutOfMemory();
      return false;
    }
  }
  // The loop runs on the proxies' own calls; a destination without a target therefore fails at its
  // first write.
  return bCopyLoop(*this, *pDestination, nCount, pBuffer.get());
}

bool CXStreamProxy::bLockRegion(uint64_t nOffset, uint64_t nLength) {
  return m_pTarget && m_pTarget->bLockRegion(nOffset, nLength);
}

bool CXStreamProxy::bUnlockRegion(uint64_t nOffset, uint64_t nLength) {
  return m_pTarget && m_pTarget->bUnlockRegion(nOffset, nLength);
}

bool CXStreamProxy::bLockFile(uint64_t nOffset, uint64_t nLength) {
  return m_pTarget && m_pTarget->bLockFile(nOffset, nLength);
}

bool CXStreamProxy::bUnlockFile(uint64_t nOffset, uint64_t nLength) {
  return m_pTarget && m_pTarget->bUnlockFile(nOffset, nLength);
}

const char16_t *CXStreamProxy::pszGetPath() const { return m_pTarget ? m_pTarget->pszGetPath() : nullptr; }
int64_t CXStreamProxy::qwGetPosition() const { return m_pTarget ? m_pTarget->qwGetPosition() : -1; }
bool CXStreamProxy::bIsOpen() const { return m_pTarget && m_pTarget->bIsOpen(); }
// Null until there is a target, so callers must check before they read the error.
CXError *CXStreamProxy::pclGetError() { return m_pTarget ? m_pTarget->pclGetError() : nullptr; }
CXError *CXStreamProxy::pclGetErrorObject() { return m_pTarget ? m_pTarget->pclGetErrorObject() : nullptr; }

bool CXStreamProxy::bReadLine(char16_t *pBuffer, int nSize, bool *pbTruncated) {
  // Flags 0 makes a lone CR end the line, just as LF and CR LF do.
  return bReadLineW(pBuffer, nSize, pbTruncated, 0);
}

uint32_t CXStreamProxy::dwGetAccess() const { return m_pTarget ? m_pTarget->dwGetAccess() : 0; }

}  // namespace rurir
