// CXError: texts kept in MemAlloc blocks changed only through the text
// operations (copy first, so a new text may point into the old one), items,
// sub-errors, copies and the report. Error statuses are built elsewhere.
#include "foundation/XError.h"

#include <atomic>
#include <cstring>
#include <new>

#include "foundation/RefCount.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "foundation/HostBinding.h"
#include "platform/LastError.h"
#include "platform/WideFormat.h"
#include "platform/Memory.h"
#include "platform/WideLength.h"

namespace rurir {

namespace {

// Labels of the report's sections (foundation/messages/labels.txt).
enum : int32_t {
  // LoadLabel looks these numbers up in gstModuleDescriptor. The quoted texts show what %1, %2 and
  // %3 stand for, so the CMessageArgs built in BuildReport must keep that order.
  kLabelModule = 28842,         // "Module: %1 (%2)"
  kLabelNoModule = 28843,
  kLabelContext = 28844,
  kLabelPositionLine = 28845,   // "Position: %1%2, line %3"
  kLabelContextText = 28846,    // "Context: %1 (%2)"
  kLabelLevelNone = 28847,
  kLabelLevelWarning = 28848,
  kLabelLevelError = 28849,
  kLabelLevelNumber = 28850,    // "Level: %1"
  kLabelErrorId = 28851,
  kLabelSecondaryCode = 28852,
  kLabelSystemCode = 28853,
  kLabelNoSystemCode = 28854,
  kLabelSystemMessage = 28855,
  kLabelNoSystemMessage = 28856,
  kLabelMessage = 28857,
  kLabelNoMessage = 28858,
  kLabelDebugInfo = 28859,
  kLabelNoDebugInfo = 28860,
  kLabelInfoItems = 28861,
  kLabelNoInfoItems = 28862,
  kLabelReportedCode = 28863,
  kLabelNoReportedCode = 28864,
  kLabelSubError = 28865,       // "Sub-error %1"
  // Chosen when m_nPositionLine is 0xFFFF, the value that means no line is known.
  kLabelPosition = 25770,       // "Position: %1%2" (no line)
  kLabelLevelHostWarning = 25311,  // the host's warning levels
};


// n counts units without the terminator, and psz need not be terminated at n. The caller owns the
// block and gives it back with platform::MemFree.
char16_t *pszNewText(const char16_t *psz, size_t n) {
  auto *p = static_cast<char16_t *>(platform::MemAlloc((n + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  if (n) std::memcpy(p, psz, n * sizeof(char16_t));
  p[n] = 0;
  return p;
}

}  // namespace

// ---- Construction -------------------------------------------------------------

CXError::CXError() : m_head{}, m_aMessages(sizeof(int32_t), 1), m_aInfo(sizeof(InfoItem), 1) {
  // Level 1 is the state without an error: Reset returns to it and the report prints
  // kLabelLevelNone for it.
  m_head.nLevel = 1;
  m_head.nModuleNumber = kModuleNumber;
}

// The module number is set before the copy or move because both compare it with the source's to
// decide whether EIT_DATAACCESS items may come along.
CXError::CXError(int32_t nModuleNumber, CXError &source, bool bMove) : CXError() {
  m_head.nModuleNumber = nModuleNumber;
  if (bMove) MoveFrom(source);
  else CopyFromOther(source);
}

// The copy carries module number 0, not the source's, so EIT_DATAACCESS items are left out unless
// the source has number 0 as well.
CXError::CXError(const CXError &other) : CXError() {
  m_head.nModuleNumber = 0;
  CopyFromOther(other);
}

// Reset gives back the texts, item values and sub-errors; the array members then free their own
// storage.
CXError::~CXError() {
  Reset();
  m_head.nModuleNumber = 0;
}

_CXErrorModule74::~_CXErrorModule74() = default;

// Deletes at once whatever the reference count says, so it suits only an error made with new.
void CXError::Destroy() { delete this; }

// The count is a plain int32_t in the head. atomic_ref makes the access atomic without changing
// the type of the field.
void CXError::AddRef() { std::atomic_ref<int32_t>(m_head.nRefCount).fetch_add(1); }

// atomic_ref needs a non-const object; the load itself changes nothing.
int32_t CXError::nGetRefCount() const {
  return std::atomic_ref<int32_t>(const_cast<int32_t &>(m_head.nRefCount)).load();
}

// fetch_sub answers the old count, so 1 gives nNew 0 and the error deletes itself. The result is a
// local copy and can still be returned after that, but the caller must not touch the error again.
int32_t CXError::nRelease() {
  int32_t nNew = std::atomic_ref<int32_t>(m_head.nRefCount).fetch_sub(1) - 1;
  if (nNew == 0) delete this;
  return nNew;
}

// ---- Text operations -----------------------------------------------------------

char16_t *CXError::pszDupText(char16_t **ppSlot, const char16_t *pszText) {
  // The slot is overwritten without freeing what it held, so it must be null on entry;
  // pszAppendText checks this before it calls. When memory runs out the slot stays null.
  MarkWritten();
  if (!ppSlot) return nullptr;
  *ppSlot = pszText ? pszNewText(pszText, platform::nWideLength(pszText)) : nullptr;
  return *ppSlot;
}

// n is the room in characters without the terminator. When memory runs out the slot keeps its old
// block and text, and null is returned.
char16_t *CXError::pszReallocText(char16_t **ppSlot, int32_t n) {
  MarkWritten();
  if (!ppSlot || n < 0) return nullptr;
  bool bWasNull = *ppSlot == nullptr;
  auto *p = static_cast<char16_t *>(platform::MemRealloc(*ppSlot, (static_cast<size_t>(n) + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  // A new block has undefined contents, so it is made an empty text. A grown block still has its
  // old terminator.
  if (bWasNull) p[0] = 0;
  // Terminates the block at its end and cuts a longer text: "abcdef" with n 3 becomes "abc".
  p[n] = 0;
  *ppSlot = p;
  return p;
}

// An empty text is stored as a null slot. Null is also the answer when memory runs out, but then
// the old text is still in the slot.
char16_t *CXError::pszSetText(char16_t **ppSlot, const char16_t *pszText) {
  MarkWritten();
  if (!ppSlot) return nullptr;
  // Setting a slot to its own text is a no-op; this also covers null set on a null slot.
  if (pszText == *ppSlot) return *ppSlot;
  if (!pszText || !*pszText) {
    FreeText(ppSlot);
    return nullptr;
  }
  // The copy is made before the old block goes: the text may lie inside it.
  char16_t *p = pszNewText(pszText, platform::nWideLength(pszText));
  if (!p) return nullptr;
  platform::MemFree(*ppSlot);
  *ppSlot = p;
  return p;
}

// The new block is complete before the old one is freed, so a, b or c may be the slot's current
// text, as the appending and prepending callers pass it. Lengths 5, 2 and 3 take 11 units with the
// terminator. On failure the old text stays.
char16_t *CXError::pszJoinText(char16_t **ppSlot, const char16_t *a, const char16_t *b, const char16_t *c) {
  MarkWritten();
  size_t na = platform::nWideLength(a), nb = platform::nWideLength(b), nc = platform::nWideLength(c);
  auto *p = static_cast<char16_t *>(platform::MemAlloc((na + nb + nc + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  if (na) std::memcpy(p, a, na * sizeof(char16_t));
  if (nb) std::memcpy(p + na, b, nb * sizeof(char16_t));
  if (nc) std::memcpy(p + na + nb, c, nc * sizeof(char16_t));
  p[na + nb + nc] = 0;
  platform::MemFree(*ppSlot);
  *ppSlot = p;
  return p;
}

// Joins without a separator, unlike AppendUserText and AppendDebugInfo, which put a line break
// between the parts.
char16_t *CXError::pszAppendText(char16_t **ppSlot, const char16_t *pszText) {
  MarkWritten();
  if (!ppSlot) return nullptr;
  if (!pszText || !*pszText) return *ppSlot;
  // pszDupText is allowed here because the slot is null and no old block can be lost.
  if (!*ppSlot) return pszDupText(ppSlot, pszText);
  return pszJoinText(ppSlot, *ppSlot, pszText, nullptr);
}

// The slot is nulled after the free so that a later set or reset does not free the same block
// again.
void CXError::FreeText(char16_t **ppSlot) {
  MarkWritten();
  if (!ppSlot) return;
  platform::MemFree(*ppSlot);
  *ppSlot = nullptr;
}

// The new text goes in front on a line of its own: "B" with "A" prepended becomes "A\r\nB". No
// line break is added when either side is empty.
char16_t *CXError::PrependText(char16_t **ppSlot, const char16_t *pszText) {
  MarkWritten();
  if (!ppSlot) return nullptr;
  if (!*ppSlot || !**ppSlot) return pszSetText(ppSlot, pszText);
  if (!pszText || !*pszText) return *ppSlot;
  return pszJoinText(ppSlot, pszText, u"\r\n", *ppSlot);
}

// ---- Reset and level ---------------------------------------------------------

void CXError::ClearTexts() {
  // A reset of an error that holds nothing (every operation's status) costs
  // no call per text.
  for (char16_t **ppSlot : {&m_head.pszUserMessage, &m_head.pszDebugInfo, &m_head.pszContext, &m_pszPositionText,
                            &m_pszPositionQualifier, &m_head.pszSystemMessage, &m_head.pszModuleFile,
                            &m_head.pszModuleVersion})
    if (*ppSlot) FreeText(ppSlot);
}

// The module number and the reference count are not part of the reset: they belong to the object,
// not to the error it reports.
void CXError::Reset() {
  // Most resets meet an error that holds nothing (every operation's status):
  // the same state as after a reset, field by field, needs no work. Asked
  // field by field, not by the mark: a host service may have filled the head
  // itself.
  if (bHoldsNothing()) {
    m_bWritten = false;
    return;
  }
  ClearTexts();
  // DropTail with the full count empties the list.
  m_aMessages.DropTail(m_aMessages.nGetCount());
  ClearInfo();
  ClearSubErrors();
  m_head.nLevel = 1;
  m_head.nErrorId = 0;
  m_head.nReportedCode = 0;
  m_head.nSystemCode = 0;
  m_head.nSecondaryCode = 0;
  m_head.bContextFlag = 0;
  // 0xFFFF means no line; BuildReport then uses the position label without a line number.
  m_nPositionLine = 0xFFFF;
  m_nPositionSecond = 0;
  // Cleared last because FreeText, ClearInfo and ClearSubErrors above call MarkWritten themselves.
  m_bWritten = false;
}

// Going back to level 1 discards the whole error, texts and sub-errors included. If the level is 1
// already, nothing is touched, so debug text gathered so far survives. Any other level changes
// only the level field.
int32_t CXError::nSetLevel(int32_t nLevel) {
  if (nLevel == 1) {
    if (m_head.nLevel != 1) Reset();
  } else {
    MarkWritten();
    m_head.nLevel = nLevel;
  }
  return nLevel;
}

// ---- Raising -------------------------------------------------------------------

void CXError::SetErrorV(int32_t nErrorId, const CMessageArgs &args) {
  // _SetErrorV does not reset. Called directly it puts its message on top of the error already
  // held, while this entry starts from an empty one.
  Reset();
  _SetErrorV(&gstModuleDescriptor, nErrorId, args);
}

void CXError::_SetErrorV(const ModuleDescriptor *pModule, int32_t nErrorId, const CMessageArgs &args) {
  MarkWritten();
  if (!pModule) pModule = &gstModuleDescriptor;
  // Forced: the module raising the error replaces any module named earlier. Adding a message
  // passes false and keeps the first name.
  SetComponent(pModule, true);
  const ErrorDefEntry *pDef = pFindErrorDef(*pModule, nErrorId);
  if (!pDef) {
    // An identifier without a definition still counts as an error: the level becomes 3 and the
    // debug text names the identifier, while nErrorId and the user message stay as they were.
    m_head.nLevel = 3;
    AppendDebugFormat(u"##(CXError)-Pas de definition d'erreur dans gstErrorDef pour l'identifiant <%u>##",
                      static_cast<unsigned>(nErrorId));
    return;
  }
  m_head.nErrorId = nErrorId;
  // Prepended, so when an error is raised over an existing one the newest message is the first
  // line. If its text cannot be loaded, the code and level below are set all the same.
  PrependMessageV(pModule, pDef->nMessage, args);
  m_head.nReportedCode = pDef->nReportedCode;
  m_head.nLevel = pDef->nLevel;
}

void CXError::SetOutOfMemory() noexcept {
  Reset();
  MarkWritten();
  // Level and identifier are set before the steps that allocate, so the error stands even if none
  // of its texts can be stored.
  m_head.nLevel = 3;
  m_head.nErrorId = kOutOfMemoryErrorId;
  m_head.nReportedCode = 0;
  SetComponent(&gstModuleDescriptor, true);
  int32_t nMessage = kOutOfMemoryMessage;
  // The result is not checked: if the list cannot grow, only the message number is missing.
  m_aMessages.Append(&nMessage);
  // A stack buffer: the message must not need the memory that just ran out.
  char16_t aText[256];
  int32_t n = nGetMessageText(kOutOfMemoryMessage, aText, 256);
  // Without a message text the user message stays null and the level and identifier carry the
  // error alone.
  if (n > 0) {
    // Keeps the terminator inside the buffer: n 12 writes at index 12, n 300 at index 255.
    aText[n < 256 ? n : 255] = 0;
    pszSetText(&m_head.pszUserMessage, aText);
  }
  SetSystemError(kOutOfMemorySystemCode);
}

// ---- Messages ------------------------------------------------------------------

bool CXError::bFormatMessage(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args,
                             CTString &out) {
  // Both failures are noted with AppendDebugFormat, which needs no resource. AppendDebugMessageEx
  // would come back to this function and could repeat the failure without end.
  CTString format;
  if (!bLoadMessageEx(pModule, nMessage, format, 0)) {
    AppendDebugFormat(u"##(CXError)-Ressource <%u> non chargée##", static_cast<unsigned>(nMessage));
    return false;
  }
  // A result of 0 counts as a failure too, so an empty resource adds no blank line to the user
  // message. The last error code is read while the arguments are evaluated, before the debug
  // append can change it.
  if (nFormatMessageTextV(format.pszGet(), out, args) <= 0) {
    AppendDebugFormat(u"##(CXError)-Ressource <%u> vide. LastError = <%u>##", static_cast<unsigned>(nMessage),
                      static_cast<unsigned>(platform::nGetLastErrorCode()));
    return false;
  }
  return true;
}

void CXError::AddMessageText(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args,
                             bool bPrepend) {
  MarkWritten();
  if (!pModule) pModule = &gstModuleDescriptor;
  // Not forced: once a module file is set, messages from other modules do not replace it.
  SetComponent(pModule, false);
  // The number is recorded before the text is loaded, so m_aMessages keeps it even when formatting
  // fails. Its order follows the user text, with index 0 the first line when every text was
  // loaded.
  if (bPrepend) m_aMessages.InsertAt(&nMessage, 0);
  else m_aMessages.Append(&nMessage);
  CTString text;
  // bFormatMessage has already put the reason in the debug text; the user message is left as it
  // was.
  if (!bFormatMessage(pModule, nMessage, args, text)) return;
  if (bPrepend) PrependText(&m_head.pszUserMessage, text.pszGet());
  else AppendUserText(text.pszGet());
}

void CXError::AppendMessageV(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args) {
  AddMessageText(pModule, nMessage, args, false);
}

void CXError::PrependMessageV(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args) {
  _PrependMessageV(pModule, nMessage, args);
}

void CXError::_PrependMessageV(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args) {
  AddMessageText(pModule, nMessage, args, true);
}

void CXError::AppendUserText(const char16_t *pszText) {
  MarkWritten();
  // The line break is added whenever a message is already held, even for an empty new text: "A"
  // with "" gives "A\r\n". AppendUserTextIfAny filters that case out.
  if (m_head.pszUserMessage && *m_head.pszUserMessage)
    pszJoinText(&m_head.pszUserMessage, m_head.pszUserMessage, u"\r\n", pszText);
  else
    pszSetText(&m_head.pszUserMessage, pszText);
}

void CXError::AppendUserTextIfAny(const char16_t *pszText) {
  if (pszText && *pszText) AppendUserText(pszText);
}

// The getters answer an empty text instead of null. The pointer belongs to the error and is valid
// only until that text is next changed or freed.
const char16_t *CXError::pszGetUserMessage() const { return m_head.pszUserMessage ? m_head.pszUserMessage : u""; }
const char16_t *CXError::pszGetDebugInfo() const { return m_head.pszDebugInfo ? m_head.pszDebugInfo : u""; }
const char16_t *CXError::pszGetSystemMessage() const {
  return m_head.pszSystemMessage ? m_head.pszSystemMessage : u"";
}

// Touches only the debug text: the number is not added to m_aMessages and the module is not set.
void CXError::AppendDebugMessageEx(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args) {
  MarkWritten();
  // -1 stands for no debug message.
  if (nMessage == -1) return;
  if (!pModule) pModule = &gstModuleDescriptor;
  CTString text;
  if (bFormatMessage(pModule, nMessage, args, text)) AppendDebugInfo(text.pszGet());
}

void CXError::AppendDebugMessageV(int32_t nMessage, const CMessageArgs &args) {
  MarkWritten();
  AppendDebugMessageEx(&gstModuleDescriptor, nMessage, args);
}

void CXError::AppendDebugFormat(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  AppendDebugFormatV(pszFormat, args);
  va_end(args);
}

// The text is formatted into a temporary first, so the arguments may point into the debug text
// that is about to be replaced.
void CXError::AppendDebugFormatV(const char16_t *pszFormat, va_list args) {
  MarkWritten();
  CTString text;
  text.FormatV(pszFormat, args);
  AppendDebugInfo(text.pszGet());
}

// Each entry goes on a line of its own below the earlier ones. An empty text is dropped and leaves
// no blank line.
void CXError::AppendDebugInfo(const char16_t *pszText) {
  MarkWritten();
  if (!pszText || !*pszText) return;
  if (m_head.pszDebugInfo && *m_head.pszDebugInfo)
    pszJoinText(&m_head.pszDebugInfo, m_head.pszDebugInfo, u"\r\n", pszText);
  else
    pszSetText(&m_head.pszDebugInfo, pszText);
}

void CXError::AppendInternalErrorStamp(uint32_t nUnit, uint32_t nPlace) {
  // With both numbers at their ten-digit maximum the stamp is 66 characters long, so it fits. Unit
  // 12 and place 3 give "IERURIR=12.3" as the first line.
  char16_t aStamp[101];
  platform::nFormatWide(aStamp, 101, u"IE%s=%u.%u\r\nModule=<%s>\r\nVersion=<%s>", u"RURIR", nUnit, nPlace, u"RURIR",
                        u"25.0.25.0");
  AppendDebugInfo(aStamp);
}

// File and version are replaced together so that they describe the same module. Without bForce the
// first module named keeps its place.
void CXError::SetComponent(const ModuleDescriptor *pModule, bool bForce) {
  MarkWritten();
  if (!pModule) return;
  if (!bForce && m_head.pszModuleFile && *m_head.pszModuleFile) return;
  pszSetText(&m_head.pszModuleFile, pModule->pszModuleFile);
  pszSetText(&m_head.pszModuleVersion, pModule->pszModuleVersion);
}

void CXError::SetSystemError(uint32_t nCode) {
  MarkWritten();
  m_head.nSystemCode = static_cast<int32_t>(nCode);
  // Code 0 has no text. When no text is found, the old system message is freed so that it cannot
  // stand beside a code it does not belong to.
  const char16_t *pszText = nCode ? platform::pszSystemText(nCode) : nullptr;
  if (pszText) pszSetText(&m_head.pszSystemMessage, pszText);
  else FreeText(&m_head.pszSystemMessage);
}

// For a caller that has its own text for the code, so the platform is not asked. A null or empty
// text clears the message.
void CXError::SetSystemMessage(uint32_t nCode, const char16_t *pszText) {
  MarkWritten();
  m_head.nSystemCode = static_cast<int32_t>(nCode);
  pszSetText(&m_head.pszSystemMessage, pszText);
}

// The host service fills in the fields of this error itself; when none is bound, the error's
// contents stay as they are.
void CXError::SetFromHost(uintptr_t v1, uintptr_t v2, uintptr_t v3) {
  MarkWritten();
  if (gpHostMainService) gpHostMainService->FillError(this, v1, v2, v3);
}

// bFlag is kept as a number and printed as %2 of the context label.
void CXError::SetContext(const char16_t *pszText, uint8_t bFlag) {
  MarkWritten();
  pszSetText(&m_head.pszContext, pszText);
  m_head.bContextFlag = bFlag;
}

// nLine 0xFFFF means no line. nSecond is kept and copied with the error, but BuildReport does not
// print it.
void CXError::SetPosition(const char16_t *pszText, uint16_t nLine, uint16_t nSecond, const char16_t *pszQualifier) {
  MarkWritten();
  pszSetText(&m_pszPositionText, pszText);
  pszSetText(&m_pszPositionQualifier, pszQualifier);
  m_nPositionLine = nLine;
  m_nPositionSecond = nSecond;
}

// ---- Information items ---------------------------------------------------------

bool CXError::bIs64Kind(int32_t k) { return k == EIT_RECNUM || k == EIT_HLOCKTIME; }

// These are the kinds whose label in pszInfoLabel has a %d. The two lists must agree because
// BuildReport passes n32 to that format.
bool CXError::bIsIntKind(int32_t k) {
  switch (k) {
    case 15: case 16: case 17: case 30: case 37: case 41: case 42: case 44: return true;
    default: return false;
  }
}

// Text is what remains after the other groups are excluded. A kind added within 1 to 45 is
// therefore copied and freed as a heap text unless it is excluded here.
bool CXError::bIsTextKind(int32_t k) {
  // 34 and 35 are unused numbers; nSetInfo refuses them as well.
  if (k < 1 || k > 45 || k == 34 || k == 35) return false;
  return !bIs64Kind(k) && !bIsIntKind(k) && k != EIT_DATAACCESS && k != EIT_POINTER && k != EIT_EXCEPTIONDOTNET &&
         k != EIT_EXCEPTIONJAVA;
}

// The kind decides what the item owns: a heap text, or one reference on a counted object. Numbers
// and EIT_POINTER own nothing, so a pointer given under that kind stays the caller's to free.
void CXError::FreeItemValue(InfoItem &item) {
  if (bIsTextKind(item.nKind)) {
    platform::MemFree(item.psz);
    item.psz = nullptr;
  } else if (item.nKind == EIT_DATAACCESS) {
    ReleaseHeldObject(static_cast<CKVUnknown *>(item.p));
    item.p = nullptr;
  } else if (item.nKind == EIT_EXCEPTIONDOTNET || item.nKind == EIT_EXCEPTIONJAVA) {
    if (item.p) static_cast<IErrorInfoInterface *>(item.p)->Release();
    item.p = nullptr;
  }
}

bool CXError::bCopyItemValue(InfoItem &to, const InfoItem &from) {
  to.nKind = from.nKind;
  to.nPad = 0;
  // Copies the raw value whatever the kind; the cases below then give the copy a text or a
  // reference of its own.
  to.n64 = from.n64;
  if (bIsTextKind(from.nKind)) {
    to.psz = from.psz ? pszNewText(from.psz, platform::nWideLength(from.psz)) : nullptr;
    // A null text is copied as null and counts as a success; only a failed allocation gives false.
    // The copy then holds null, so the caller can drop it without freeing anything.
    return to.psz || !from.psz;
  }
  if (from.nKind == EIT_DATAACCESS && from.p) static_cast<CKVUnknown *>(from.p)->AddRef();
  if ((from.nKind == EIT_EXCEPTIONDOTNET || from.nKind == EIT_EXCEPTIONJAVA) && from.p)
    static_cast<IErrorInfoInterface *>(from.p)->AddRef();
  return true;
}

// Stores one value per kind and answers its index, or -1 on failure. For number kinds pValue
// points to the number, 8 bytes for 64-bit kinds and 4 for the others; for the remaining kinds it
// is the text or object itself.
int CXError::nSetInfo(int32_t nKind, const void *pValue) {
  MarkWritten();
  if (!pValue) return -1;
  if (nKind < 1 || nKind > 45 || nKind == 34 || nKind == 35) return -1;
  InfoItem item{};
  item.nKind = nKind;
  if (bIs64Kind(nKind)) {
    std::memcpy(&item.n64, pValue, sizeof(int64_t));
  } else if (bIsIntKind(nKind)) {
    std::memcpy(&item.n32, pValue, sizeof(int32_t));
  } else if (nKind == EIT_DATAACCESS || nKind == EIT_POINTER || nKind == EIT_EXCEPTIONDOTNET ||
             nKind == EIT_EXCEPTIONJAVA) {
    // The pointer is only stored here. Counted objects get their reference further down, once the
    // item has a place.
    item.p = const_cast<void *>(pValue);
  } else {
    // Copied before any old value is freed: the new text may point into it.
    auto *pszText = static_cast<const char16_t *>(pValue);
    item.psz = pszNewText(pszText, platform::nWideLength(pszText));
    if (!item.psz) return -1;
  }

  int nIndex = -1;
  // A kind already present is replaced where it stands, so its index does not change.
  if (bFindInfo(nKind, &nIndex)) {
    InfoItem &old = *pItemAt(nIndex);
    if (nKind == EIT_DATAACCESS) {
      // The same object set again keeps the one reference already held. For a different one, the
      // new reference is taken before the old is released.
      if (old.p != item.p) {
        static_cast<CKVUnknown *>(item.p)->AddRef();
        ReleaseHeldObject(static_cast<CKVUnknown *>(old.p));
      }
    } else if (nKind == EIT_EXCEPTIONDOTNET || nKind == EIT_EXCEPTIONJAVA) {
      // Taken before the old reference is released, so setting the same object again is harmless:
      // a count of 1 goes to 2 and back to 1.
      static_cast<IErrorInfoInterface *>(item.p)->AddRef();
      FreeItemValue(old);
    } else {
      // Frees an old text; for numbers and EIT_POINTER it does nothing. The new text is already a
      // separate copy.
      FreeItemValue(old);
    }
    // The plain copy hands the text or reference over to the list; item must not be freed after
    // this.
    old = item;
    return nIndex;
  }
  if (!m_aInfo.Append(&item)) {
    if (bIsTextKind(nKind)) platform::MemFree(item.psz);  // counted kinds hold no reference yet
    return -1;
  }
  // References are taken only after the append has succeeded, so the failure path above has none
  // to release.
  InfoItem &added = *pItemAt(m_aInfo.nGetCount() - 1);
  if (nKind == EIT_DATAACCESS) static_cast<CKVUnknown *>(added.p)->AddRef();
  if (nKind == EIT_EXCEPTIONDOTNET || nKind == EIT_EXCEPTIONJAVA) static_cast<IErrorInfoInterface *>(added.p)->AddRef();
  return m_aInfo.nGetCount() - 1;
}

// pValue must have room for the kind's value: 8 bytes, 4 bytes or a pointer. Texts and objects are
// lent: no copy is made and no reference added, so the caller must not free or release them.
void CXError::GetInfoAt(int nIndex, int32_t *pnKind, void *pValue) const {
  if (nIndex < 0 || nIndex >= m_aInfo.nGetCount()) {
    // An index outside the list gives kind 0 and leaves pValue untouched.
    if (pnKind) *pnKind = 0;
    return;
  }
  const InfoItem &item = *pItemAt(nIndex);
  int32_t nKind = item.nKind;
  if (nKind < 1 || nKind > 45 || nKind == 34 || nKind == 35) nKind = 0;
  if (pnKind) *pnKind = nKind;
  if (!pValue || nKind == 0) return;
  if (bIs64Kind(nKind)) std::memcpy(pValue, &item.n64, sizeof(int64_t));
  else if (bIsIntKind(nKind)) std::memcpy(pValue, &item.n32, sizeof(int32_t));
  else std::memcpy(pValue, &item.p, sizeof(void *));
}

// The first match is enough because nSetInfo keeps one item per kind. *pnIndex is not written when
// nothing is found.
bool CXError::bFindInfo(int32_t nKind, int *pnIndex) const {
  for (int i = 0; i < m_aInfo.nGetCount(); ++i)
    if (pItemAt(i)->nKind == nKind) {
      if (pnIndex) *pnIndex = i;
      return true;
    }
  return false;
}

// With a null pValue this only asks whether the kind is present.
bool CXError::bGetInfo(int32_t nKind, void *pValue) const {
  int nIndex;
  if (!bFindInfo(nKind, &nIndex)) return false;
  int32_t nGot;
  GetInfoAt(nIndex, &nGot, pValue);
  return nGot != 0;
}

const char16_t *CXError::pszGetInfoText(int32_t nKind) const {
  int nIndex;
  // The kind is checked first because only text kinds hold a text pointer; for the others psz
  // would be a number or an object read as one.
  if (!bIsTextKind(nKind) || !bFindInfo(nKind, &nIndex)) return nullptr;
  return pItemAt(nIndex)->psz;
}

void CXError::ClearInfo() {
  MarkWritten();
  // The values are freed before the list is emptied: the array is set up with just an item size
  // and does not know what the items own.
  for (int i = m_aInfo.nGetCount() - 1; i >= 0; --i) FreeItemValue(*pItemAt(i));
  m_aInfo.DropTail(m_aInfo.nGetCount());
}

// ---- Sub-errors ----------------------------------------------------------------

void CXError::AddSubError(abi::IHostError *pError, int32_t bMove, int32_t bQuiet) {
  // The host passes its interface pointer, which is cast without a check: it must be a CXError.
  AddSubError(static_cast<CXError *>(pError), bMove != 0, bQuiet != 0);
}

void CXError::AddSubError(CXError *pError, bool bMove, bool bQuiet) {
  MarkWritten();
  // An error cannot become its own sub-error; moving it would empty the parent.
  if (!pError || pError == this) return;
  // The list is created with the first sub-error, so most errors go without it. It is built in a
  // MemAlloc block, which is why ClearSubErrors calls the destructor by hand and then frees the
  // block.
  if (!m_pSubErrors) {
    void *pBlock = platform::MemAlloc(sizeof(CTypedArray));
    if (!pBlock) return;
    m_pSubErrors = new (pBlock) CTypedArray(10);
  }
  // The place in the list is taken before the source is moved: a failure
  // then leaves the source as it was instead of losing it with the copy.
  auto *pSub = new (std::nothrow) CXError();
  if (!pSub) return;
  // Set before the copy or move: the sub-error counts as belonging to the parent's module when
  // EIT_DATAACCESS items are compared.
  pSub->m_head.nModuleNumber = m_head.nModuleNumber;
  if (!m_pSubErrors->AppendPtr(pSub)) {
    delete pSub;
    return;
  }
  if (bMove) pSub->MoveFrom(*pError);
  else pSub->CopyFromOther(*pError);
  // Only the first sub-error adds its user message to the parent's, and not when bQuiet is set.
  // Later ones appear in the report only.
  if (!bQuiet && m_pSubErrors->nGetCount() == 1) AppendUserText(pSub->pszGetUserMessage());
}

// Dropping const is harmless here because without bMove the source is only read.
void CXError::AddSubErrorCopy(const CXError &error) { AddSubError(const_cast<CXError *>(&error), false, false); }

// The parent keeps ownership; the pointer is valid until its sub-errors are cleared or moved to
// another error.
CXError *CXError::pclGetSubError(int nIndex) const {
  if (!m_pSubErrors || nIndex < 0 || nIndex >= m_pSubErrors->nGetCount()) return nullptr;
  return static_cast<CXError *>(m_pSubErrors->pPtrAt(nIndex));
}

int CXError::nGetSubErrorCount() const { return m_pSubErrors ? m_pSubErrors->nGetCount() : 0; }

// Deleting a sub-error resets it, which clears its own sub-errors in turn, so the whole tree goes.
void CXError::ClearSubErrors() {
  MarkWritten();
  if (!m_pSubErrors) return;
  for (int i = m_pSubErrors->nGetCount() - 1; i >= 0; --i) delete static_cast<CXError *>(m_pSubErrors->pPtrAt(i));
  m_pSubErrors->~CTypedArray();
  platform::MemFree(m_pSubErrors);
  m_pSubErrors = nullptr;
}

// ---- Copies --------------------------------------------------------------------

void CXError::CopyFrom(const abi::IHostError *pOther) {
  // A null source leaves this error unchanged. Any other must be a CXError, as the cast is not
  // checked.
  if (pOther) CopyFromOther(*static_cast<const CXError *>(pOther));
}

// Module number and reference count stay this error's own. Each text gets its own block, and one
// that is null or empty in the source is cleared here.
void CXError::CopyFromOther(const CXError &o) {
  MarkWritten();
  if (&o == this) return;
  m_head.nLevel = o.m_head.nLevel;
  m_head.nErrorId = o.m_head.nErrorId;
  m_head.nSecondaryCode = o.m_head.nSecondaryCode;
  pszSetText(&m_head.pszUserMessage, o.m_head.pszUserMessage);
  pszSetText(&m_head.pszDebugInfo, o.m_head.pszDebugInfo);
  pszSetText(&m_head.pszContext, o.m_head.pszContext);
  pszSetText(&m_head.pszModuleFile, o.m_head.pszModuleFile);
  pszSetText(&m_head.pszModuleVersion, o.m_head.pszModuleVersion);
  pszSetText(&m_head.pszSystemMessage, o.m_head.pszSystemMessage);
  pszSetText(&m_pszPositionText, o.m_pszPositionText);
  pszSetText(&m_pszPositionQualifier, o.m_pszPositionQualifier);
  m_head.nReportedCode = o.m_head.nReportedCode;
  m_head.nSystemCode = o.m_head.nSystemCode;
  m_head.bContextFlag = o.m_head.bContextFlag;
  m_nPositionLine = o.m_nPositionLine;
  m_nPositionSecond = o.m_nPositionSecond;
  m_aMessages.DropTail(m_aMessages.nGetCount());
  for (int i = 0; i < o.m_aMessages.nGetCount(); ++i) m_aMessages.Append(o.m_aMessages.pGetAt(i));
  ClearInfo();
  for (int i = 0; i < o.m_aInfo.nGetCount(); ++i) {
    const InfoItem &from = *o.pItemAt(i);
    // An EIT_DATAACCESS object is shared only between errors with the same module number.
    if (from.nKind == EIT_DATAACCESS && o.m_head.nModuleNumber != m_head.nModuleNumber) continue;
    InfoItem copy{};
    if (!bCopyItemValue(copy, from)) continue;
    // If the list cannot grow, the copied text or the added reference is given back at once.
    if (!m_aInfo.Append(&copy)) FreeItemValue(copy);
  }
  // Quiet, because the user message copied above already contains whatever the source took from
  // its first sub-error.
  for (int i = 0; i < o.nGetSubErrorCount(); ++i) AddSubError(o.pclGetSubError(i), false, true);
}

// Takes over texts, item values and the sub-error list without duplicating them, and leaves the
// source empty at level 1. The module number is not moved.
void CXError::MoveFrom(CXError &o) {
  // Must come before Reset, which would otherwise wipe the error that is to be moved.
  if (&o == this) return;
  // Empties every slot first, since the pointers below are overwritten without being freed.
  Reset();
  // Comes after Reset because Reset clears the mark.
  MarkWritten();
  m_head.nLevel = o.m_head.nLevel;
  m_head.nErrorId = o.m_head.nErrorId;
  m_head.nSecondaryCode = o.m_head.nSecondaryCode;
  m_head.nReportedCode = o.m_head.nReportedCode;
  m_head.nSystemCode = o.m_head.nSystemCode;
  m_head.bContextFlag = o.m_head.bContextFlag;
  m_nPositionLine = o.m_nPositionLine;
  m_nPositionSecond = o.m_nPositionSecond;
  // Nulling the source's slot leaves the block with one owner; otherwise o.Reset() at the end
  // would free a text this error now uses.
  auto take = [](char16_t *&to, char16_t *&from) {
    to = from;
    from = nullptr;
  };
  take(m_head.pszUserMessage, o.m_head.pszUserMessage);
  take(m_head.pszDebugInfo, o.m_head.pszDebugInfo);
  take(m_head.pszContext, o.m_head.pszContext);
  take(m_head.pszModuleFile, o.m_head.pszModuleFile);
  take(m_head.pszModuleVersion, o.m_head.pszModuleVersion);
  take(m_head.pszSystemMessage, o.m_head.pszSystemMessage);
  take(m_pszPositionText, o.m_pszPositionText);
  take(m_pszPositionQualifier, o.m_pszPositionQualifier);
  for (int i = 0; i < o.m_aMessages.nGetCount(); ++i) m_aMessages.Append(o.m_aMessages.pGetAt(i));
  for (int i = 0; i < o.m_aInfo.nGetCount(); ++i) {
    InfoItem &item = *o.pItemAt(i);
    // A data-access object of another module is not ours to keep: its
    // reference is released, not leaked.
    if ((item.nKind == EIT_DATAACCESS && o.m_head.nModuleNumber != m_head.nModuleNumber) || !m_aInfo.Append(&item))
      FreeItemValue(item);
  }
  // DropTail and not ClearInfo: the values kept now belong to this error and the others are
  // already freed, so the source may only forget them.
  o.m_aInfo.DropTail(o.m_aInfo.nGetCount());
  // Reset has already cleared this error's own list, so none is lost. The sub-errors change owner
  // as they are, with their own module numbers.
  m_pSubErrors = o.m_pSubErrors;
  o.m_pSubErrors = nullptr;
  // Last, once everything moved has left the source; it frees nothing this error holds.
  o.Reset();
}

// ---- Report --------------------------------------------------------------------

namespace {

// The load result is ignored, so a label that cannot be loaded does not stop the report.
CTString LoadLabel(int32_t nMessage, const CMessageArgs &args = CMessageArgs()) {
  CTString text;
  bLoadMessageFormatV(&gstModuleDescriptor, nMessage, text, args);
  return text;
}

// The line break goes only between lines, so a section that starts without a label begins directly
// with its text.
void AppendLine(CTString &section, const char16_t *pszLine) {
  if (!section.bIsEmpty()) section.Append(u"\r\n");
  section.Append(pszLine);
}

const char16_t *pszInfoLabel(int32_t nKind) {
  // Indexed by kind, 0 to 45, with null where a kind has no line. Each conversion must match the
  // argument BuildReport picks through bIsTextKind, bIs64Kind and bIsIntKind, or Format would read
  // the wrong type.
  static const char16_t *const kLabels[46] = {
      nullptr,
      u"EIT_SRCFILE : <%s>", u"EIT_DSTFILE : <%s>", u"EIT_USERNAME : <%s>", u"EIT_HELPFILE : <%s>",
      u"EIT_PATHKVD : <%s>", u"EIT_LOGICALTABLENAME : <%s>", u"EIT_ITEMNAME : <%s>", u"EIT_PATHFIC : <%s>",
      u"EIT_PATHNDX : <%s>", u"EIT_PATHMMO : <%s>", u"EIT_LINKNAME : <%s>", u"EIT_RECNUM : <%I64d>",
      u"EIT_ODBCCODE : <%s>", u"EIT_ODBCDESCRIPTION : <%s>", u"EIT_BASECODE : <%d>", u"EIT_NATIVECODE : <%d>",
      u"EIT_ADOCODE : <%d>", u"EIT_BASEMESSAGE : <%s>", u"EIT_NATIVEMESSAGE : <%s>", u"EIT_ADOMESSAGE : <%s>",
      u"EIT_DATAACCESS : <%p>", u"EIT_INFOCLIENT : <%s>", u"EIT_INFOSERVEUR : <%s>", u"EIT_PILEKS :\r\n%s",
      u"EIT_DATEHEURE : %s", u"EIT_LOCKINFO : %s", u"EIT_CORRIGE_ETAT : %s", u"EIT_INFOCS : <%s>", nullptr,
      u"EIT_XINFO : <%d>", u"EIT_COMPOSANT :\r\n%s", u"EIT_SERVEURCS : <%s>", u"EIT_PILEC :\r\n%s", nullptr,
      nullptr, u"EIT_HLOCKTIME : <%I64d>", u"EIT_HCNXID : <%d>", u"EIT_EXCEPTIONDOTNET",
      u"EIT_POSITION_ERREUR : <%s>", u"EIT_EXCEPTION_CLASS_NAME : <%s>", u"EIT_TYPE_KVFILE : <%d>",
      u"EIT_IDCODE : <%d>", u"EIT_EXCEPTIONJAVA", u"EIT_CODEHTTP : <%d>", u"EIT_THREAD : <%s>",
  };
  return nKind >= 1 && nKind <= 45 ? kLabels[nKind] : nullptr;
}

}  // namespace

// Starts from an empty text, while BuildReport appends to what out already holds.
void CXError::GetReport(CTString &out, uint32_t nFlags) const {
  out.Empty();
  BuildReport(out, nFlags);
}

void CXError::BuildReport(CTString &out, uint32_t nFlags) const {
  const bool bOmitEmpty = (nFlags & kReportOmitEmpty) != 0;
  // Text already in out counts as an earlier section, so the first new one is set off from it by a
  // line break.
  bool bFirst = out.bIsEmpty();
  auto addSection = [&](const CTString &section) {
    if (!bFirst) out.Append(u"\r\n");
    out.Append(section.pszGet());
    bFirst = false;
  };

  if (nFlags & kReportContext) {
    bool bHasPosition = m_pszPositionText && *m_pszPositionText;
    bool bHasContext = m_head.pszContext && *m_head.pszContext;
    // With kReportOmitEmpty a context section without position and context is dropped; otherwise
    // its heading stands alone.
    if (bHasPosition || bHasContext || !bOmitEmpty) {
      CTString section = LoadLabel(kLabelContext);
      if (bHasPosition) {
        CTString qualifier;
        // The brackets belong to the argument, not to the label: position "Main" with qualifier
        // "Init" prints as "Main (Init)". Without a qualifier %2 is empty and no brackets appear.
        if (m_pszPositionQualifier && *m_pszPositionQualifier) {
          qualifier.Set(u" (");
          qualifier.Append(m_pszPositionQualifier);
          qualifier.Append(u")");
        }
        CTString line = m_nPositionLine == 0xFFFF
                            ? LoadLabel(kLabelPosition, CMessageArgs(m_pszPositionText, qualifier))
                            : LoadLabel(kLabelPositionLine, CMessageArgs(m_pszPositionText, qualifier, unsigned(m_nPositionLine)));
        AppendLine(section, line.pszGet());
      }
      if (bHasContext)
        AppendLine(section, LoadLabel(kLabelContextText, CMessageArgs(m_head.pszContext, int(m_head.bContextFlag))).pszGet());
      addSection(section);
    }
  }
  if (nFlags & kReportUserMessage) {
    if (m_head.pszUserMessage && *m_head.pszUserMessage) {
      // With kReportNoUserMessageLabel the section stays empty here, and AppendLine then adds the
      // message without a leading line break.
      CTString section;
      if (!(nFlags & kReportNoUserMessageLabel)) section = LoadLabel(kLabelMessage);
      AppendLine(section, m_head.pszUserMessage);
      addSection(section);
    } else if (!bOmitEmpty) {
      addSection(LoadLabel(kLabelNoMessage));
    }
  }
  // The identifier is printed even when it is 0 and kReportOmitEmpty is set; the level below
  // ignores that flag too.
  if (nFlags & kReportIdentifier) addSection(LoadLabel(kLabelErrorId, CMessageArgs(m_head.nErrorId)));
  if (nFlags & kReportLevel) {
    // Values without a label of their own are printed as a number: 5 goes through
    // kLabelLevelNumber.
    int32_t n = m_head.nLevel;
    if (n == 1) addSection(LoadLabel(kLabelLevelNone));
    else if (n == 2) addSection(LoadLabel(kLabelLevelWarning));
    else if (n == 3 || n == 0x40000004 || n == 0x40000008) addSection(LoadLabel(kLabelLevelError));
    else if ((n >= 0x10001 && n <= 0x10006) || n == 0x20001) addSection(LoadLabel(kLabelLevelHostWarning));
    else addSection(LoadLabel(kLabelLevelNumber, CMessageArgs(n)));
  }
  if ((nFlags & kReportSecondaryCode) && (m_head.nSecondaryCode != 0 || !bOmitEmpty))
    addSection(LoadLabel(kLabelSecondaryCode, CMessageArgs(m_head.nSecondaryCode)));
  if (nFlags & kReportSystemCode) {
    // The code is stored signed but passed unsigned, so 0x80070005 is given as 2147942405 and not
    // as a negative number.
    if (m_head.nSystemCode != 0) addSection(LoadLabel(kLabelSystemCode, CMessageArgs(unsigned(m_head.nSystemCode))));
    else if (!bOmitEmpty) addSection(LoadLabel(kLabelNoSystemCode));
  }
  if (nFlags & kReportSystemMessage) {
    if (m_head.pszSystemMessage && *m_head.pszSystemMessage) {
      CTString section = LoadLabel(kLabelSystemMessage);
      AppendLine(section, m_head.pszSystemMessage);
      addSection(section);
    } else if (!bOmitEmpty) {
      addSection(LoadLabel(kLabelNoSystemMessage));
    }
  }
  if (nFlags & kReportModule) {
    // The module file decides the whole section: without it no version is printed either.
    if (m_head.pszModuleFile && *m_head.pszModuleFile) {
      CTString version(pszGetBuildTag());
      version.Append(u" - ");
      version.Append(pszGetModuleVersion());
      addSection(LoadLabel(kLabelModule, CMessageArgs(m_head.pszModuleFile, version)));
    } else if (!bOmitEmpty) {
      addSection(LoadLabel(kLabelNoModule));
    }
  }
  if (nFlags & kReportReportedCode) {
    if (m_head.nReportedCode != 0) addSection(LoadLabel(kLabelReportedCode, CMessageArgs(m_head.nReportedCode)));
    else if (!bOmitEmpty) addSection(LoadLabel(kLabelNoReportedCode));
  }
  if (nFlags & kReportDebugInfo) {
    if (m_head.pszDebugInfo && *m_head.pszDebugInfo) {
      CTString section = LoadLabel(kLabelDebugInfo);
      AppendLine(section, m_head.pszDebugInfo);
      addSection(section);
    } else if (!bOmitEmpty) {
      addSection(LoadLabel(kLabelNoDebugInfo));
    }
  }
  if (nFlags & kReportInfoItems) {
    // The lines are collected before the heading is chosen, because items can be skipped and a
    // filled list may still yield nothing to print.
    CTString lines;
    for (int i = 0; i < m_aInfo.nGetCount(); ++i) {
      const InfoItem &item = *pItemAt(i);
      const char16_t *pszLabel = pszInfoLabel(item.nKind);
      // Kinds without a label are left out of the report.
      if (!pszLabel) continue;
      CTString line;
      if (bIsTextKind(item.nKind)) {
        if (!item.psz || !*item.psz) continue;
        line.Format(pszLabel, item.psz);
      } else if (bIs64Kind(item.nKind)) {
        line.Format(pszLabel, static_cast<long long>(item.n64));
      } else if (bIsIntKind(item.nKind)) {
        line.Format(pszLabel, item.n32);
      } else {
        if (!item.p) continue;
        // A data-access object is printed as its address; the exception kinds print only their
        // name, as their labels have no conversion.
        if (item.nKind == EIT_DATAACCESS) line.Format(pszLabel, item.p);
        else line.Set(pszLabel);
      }
      AppendLine(lines, line.pszGet());
    }
    if (!lines.bIsEmpty()) {
      CTString section = LoadLabel(kLabelInfoItems);
      AppendLine(section, lines.pszGet());
      addSection(section);
    } else if (!bOmitEmpty) {
      addSection(LoadLabel(kLabelNoInfoItems));
    }
  }
  // There is no label for an error without sub-errors, so the section is absent then even without
  // kReportOmitEmpty.
  if ((nFlags & kReportSubErrors) && nGetSubErrorCount() > 0) {
    CTString section;
    for (int i = 0; i < nGetSubErrorCount(); ++i) {
      section.Append(u"\r\n----- ");
      section.Append(LoadLabel(kLabelSubError, CMessageArgs(i + 1)).pszGet());
      section.Append(u" -----\r\n\r\n");
      // A fresh text for each sub-error, so its first section starts without a line break. The
      // flags are passed on unchanged, so nested sub-errors are reported too, numbered from 1 at
      // each depth.
      CTString sub;
      pclGetSubError(i)->BuildReport(sub, nFlags);
      section.Append(sub.pszGet());
      section.Append(u"\r\n");
    }
    addSection(section);
  }
}

}  // namespace rurir
