// CXError, the module's error object: identifier and level from the error
// definitions, user message from numbered messages, debugging text, system
// part, typed information items, sub-errors and the report. Not the error
// status that collects errors per operation (foundation/ErrorStatus.h).
#pragma once
#include <cassert>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>

#include "foundation/DynArray.h"
#include "foundation/ErrorDef.h"
#include "foundation/MessageText.h"
#include "foundation/ModuleAllocated.h"
#include "abi/HostError.h"

namespace rurir {

class CTString;
class CKVUnknown;

// Information item kinds (1 to 45).
enum EErrorInfoKind : int32_t {
  EIT_SRCFILE = 1, EIT_DSTFILE = 2, EIT_USERNAME = 3, EIT_HELPFILE = 4, EIT_PATHKVD = 5,
  EIT_LOGICALTABLENAME = 6, EIT_ITEMNAME = 7, EIT_PATHFIC = 8, EIT_PATHNDX = 9, EIT_PATHMMO = 10,
  EIT_LINKNAME = 11, EIT_RECNUM = 12, EIT_ODBCCODE = 13, EIT_ODBCDESCRIPTION = 14, EIT_BASECODE = 15,
  EIT_NATIVECODE = 16, EIT_ADOCODE = 17, EIT_BASEMESSAGE = 18, EIT_NATIVEMESSAGE = 19, EIT_ADOMESSAGE = 20,
  EIT_DATAACCESS = 21, EIT_INFOCLIENT = 22, EIT_INFOSERVEUR = 23, EIT_PILEKS = 24, EIT_DATEHEURE = 25,
  EIT_LOCKINFO = 26, EIT_CORRIGE_ETAT = 27, EIT_INFOCS = 28, EIT_POINTER = 29, EIT_XINFO = 30,
  EIT_COMPOSANT = 31, EIT_SERVEURCS = 32, EIT_PILEC = 33, EIT_FIXED34 = 34, EIT_FIXED35 = 35,
  EIT_HLOCKTIME = 36, EIT_HCNXID = 37, EIT_EXCEPTIONDOTNET = 38, EIT_POSITION_ERREUR = 39,
  EIT_EXCEPTION_CLASS_NAME = 40, EIT_TYPE_KVFILE = 41, EIT_IDCODE = 42, EIT_EXCEPTIONJAVA = 43,
  EIT_CODEHTTP = 44, EIT_THREAD = 45,
};

// The interface objects of kinds 38 and 43: counted through their own
// add-reference (slot 1) and release (slot 2).
struct IErrorInfoInterface {
  virtual intptr_t QueryInterface(const void *pId, void **ppOut) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IErrorInfoInterface() = default;
};

// Report flags.
enum : uint32_t {
  kReportModule = 0x1, kReportContext = 0x2, kReportLevel = 0x4, kReportIdentifier = 0x8,
  kReportSecondaryCode = 0x10, kReportSystemCode = 0x20, kReportSystemMessage = 0x40,
  kReportUserMessage = 0x80, kReportDebugInfo = 0x100, kReportInfoItems = 0x200,
  kReportReportedCode = 0x400, kReportSubErrors = 0x800, kReportNoUserMessageLabel = 0x40000000,
  kReportOmitEmpty = 0x80000000, kReportStatus = 0x80000FFF,
};

// The out-of-memory error: set directly, outside the definitions.
enum : int32_t { kOutOfMemoryErrorId = 25193, kOutOfMemoryMessage = 25193, kOutOfMemorySystemCode = 14 };

// Errors live in module memory (CModuleAllocated, an empty second base), so
// that every allocation failure of a raise can be shown.
class CXError : public abi::IHostError, public CModuleAllocated {
 public:
  using TextSlot = char16_t **;

  CXError();
  // A sub-error copy: moved out of the source (bMove) or copied from it.
  CXError(int32_t nModuleNumber, CXError &source, bool bMove);
  // A plain copy; its module number stays 0.
  CXError(const CXError &other);
  CXError &operator=(const CXError &) = delete;
  // Not a slot of the host table (the host destroys through Destroy/nRelease).
  virtual ~CXError();


  // ---- Host-visible table (abi/HostError.h), in its order ----
  void Destroy() override;
  int32_t nRelease() override;
  char16_t *pszDupText(char16_t **ppSlot, const char16_t *pszText) override;
  char16_t *pszReallocText(char16_t **ppSlot, int32_t n) override;
  char16_t *pszSetText(char16_t **ppSlot, const char16_t *pszText) override;
  char16_t *pszAppendText(char16_t **ppSlot, const char16_t *pszText) override;
  void FreeText(char16_t **ppSlot) override;
  void AddSubError(abi::IHostError *pError, int32_t bMove, int32_t bQuiet) override;
  void ClearSubErrors() override;
  void CopyFrom(const abi::IHostError *pOther) override;

  void AddRef();
  int32_t nGetRefCount() const;

  // ---- Construction, reset, level ----
  void Reset();
  // The state a reset leaves (most statuses never record anything).
  bool bHoldsNothing() const {
    // Every field folded into one test: the answer is almost always yes,
    // and a success path asks it once per operation.
    const uintptr_t nTexts = reinterpret_cast<uintptr_t>(m_head.pszUserMessage) |
                             reinterpret_cast<uintptr_t>(m_head.pszDebugInfo) |
                             reinterpret_cast<uintptr_t>(m_head.pszContext) |
                             reinterpret_cast<uintptr_t>(m_pszPositionText) |
                             reinterpret_cast<uintptr_t>(m_pszPositionQualifier) |
                             reinterpret_cast<uintptr_t>(m_head.pszSystemMessage) |
                             reinterpret_cast<uintptr_t>(m_head.pszModuleFile) |
                             reinterpret_cast<uintptr_t>(m_head.pszModuleVersion) |
                             reinterpret_cast<uintptr_t>(m_pSubErrors);
    const uint32_t nNumbers =
        static_cast<uint32_t>(m_aMessages.nGetCount()) | static_cast<uint32_t>(m_aInfo.nGetCount()) |
        static_cast<uint32_t>(m_head.nLevel ^ 1) | static_cast<uint32_t>(m_head.nErrorId) |
        static_cast<uint32_t>(m_head.nReportedCode) | static_cast<uint32_t>(m_head.nSystemCode) |
        static_cast<uint32_t>(m_head.nSecondaryCode) | m_head.bContextFlag |
        static_cast<uint32_t>(m_nPositionLine ^ 0xFFFFu) | m_nPositionSecond;
    return (nTexts | nNumbers) == 0;
  }
  // No writer has run since the last reset (or since it was made): what a
  // status reused on success paths asks instead of every field. Reset clears
  // the mark.
  bool bIsUnwritten() const {
    assert(m_bWritten || bHoldsNothing());
    return !m_bWritten;
  }
  // Called first by every member that changes the error, and by an owner
  // that records beside it (a status's code and report).
  void MarkWritten() { m_bWritten = true; }
  int32_t nSetLevel(int32_t nLevel);

  // ---- Raising by definition ----
  template <class... A>
  void SetError(const ModuleDescriptor *pModule, int32_t nErrorId, const A &...args) {
    Reset();
    _SetErrorV(pModule, nErrorId, CMessageArgs(args...));
  }
  void SetError(const ModuleDescriptor *pModule, int32_t nErrorId, const CMessageArgs &args) {
    Reset();
    _SetErrorV(pModule, nErrorId, args);
  }
  void SetError(const ModuleDescriptor &module, int32_t nErrorId, const CMessageArgs &args = CMessageArgs()) {
    SetError(&module, nErrorId, args);
  }
  void SetErrorV(int32_t nErrorId, const CMessageArgs &args);
  void _SetErrorV(const ModuleDescriptor *pModule, int32_t nErrorId, const CMessageArgs &args);
  // Level 3, identifier 25193, reported code 0, message 25193, system code 14
  // and its text. Takes no memory it cannot do without and never throws.
  void SetOutOfMemory() noexcept;

  // ---- Messages and texts ----
  template <class... A>
  void AppendMessage(const ModuleDescriptor *pModule, int32_t nMessage, const A &...args) {
    AppendMessageV(pModule, nMessage, CMessageArgs(args...));
  }
  void AppendMessageV(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args);
  void AppendMessage(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args) {
    AppendMessageV(pModule, nMessage, args);
  }
  void AppendMessage(const ModuleDescriptor &module, int32_t nMessage, const CMessageArgs &args = CMessageArgs()) {
    AppendMessageV(&module, nMessage, args);
  }
  template <class... A>
  void PrependMessage(const ModuleDescriptor *pModule, int32_t nMessage, const A &...args) {
    PrependMessageV(pModule, nMessage, CMessageArgs(args...));
  }
  void PrependMessageV(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args);
  void PrependMessage(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args) {
    PrependMessageV(pModule, nMessage, args);
  }
  void PrependMessage(const ModuleDescriptor &module, int32_t nMessage, const CMessageArgs &args = CMessageArgs()) {
    PrependMessageV(&module, nMessage, args);
  }
  void _PrependMessageV(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args);
  void AppendUserText(const char16_t *pszText);
  void AppendUserTextIfAny(const char16_t *pszText);
  const char16_t *pszGetUserMessage() const;
  const char16_t *pszGetDebugInfo() const;
  const char16_t *pszGetSystemMessage() const;
  template <class... A>
  void AppendDebugMessage(const ModuleDescriptor *pModule, int32_t nMessage, const A &...args) {
    AppendDebugMessageEx(pModule, nMessage, CMessageArgs(args...));
  }
  void AppendDebugMessageEx(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args);
  void AppendDebugMessage(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args) {
    AppendDebugMessageEx(pModule, nMessage, args);
  }
  void AppendDebugMessage(const ModuleDescriptor &module, int32_t nMessage, const CMessageArgs &args = CMessageArgs()) {
    AppendDebugMessageEx(&module, nMessage, args);
  }
  void AppendDebugMessageV(int32_t nMessage, const CMessageArgs &args);
  void AppendDebugFormat(const char16_t *pszFormat, ...);
  void AppendDebugFormatV(const char16_t *pszFormat, va_list args);
  void AppendDebugInfo(const char16_t *pszText);
  // The slot becomes text + CR LF + old text (just the text when empty).
  char16_t *PrependText(char16_t **ppSlot, const char16_t *pszText);
  void SetComponent(const ModuleDescriptor *pModule, bool bForce);
  void SetComponent(const ModuleDescriptor &module, bool bForce) { SetComponent(&module, bForce); }
  void SetSystemError(uint32_t nCode);
  void SetSystemMessage(uint32_t nCode, const char16_t *pszText);
  void SetReportedCode(int32_t nCode) {
    MarkWritten();
    m_head.nReportedCode = nCode;
  }
  void SetSecondaryCode(int32_t nCode) {
    MarkWritten();
    m_head.nSecondaryCode = nCode;
  }
  // The host's main service fills the error.
  void SetFromHost(uintptr_t v1, uintptr_t v2, uintptr_t v3);
  // "IE..." stamp of a raise site (unit and place numbers).
  void AppendInternalErrorStamp(uint32_t nUnit, uint32_t nPlace);
  void SetContext(const char16_t *pszText, uint8_t bFlag);
  // Line 0xFFFF: none.
  void SetPosition(const char16_t *pszText, uint16_t nLine, uint16_t nSecond, const char16_t *pszQualifier);

  // ---- Information items ----
  // pValue: the text, the int, the 64-bit integer, the counted object (21), the
  // interface (38, 43) or the pointer (29). Answers the item's index, -1 when
  // nothing changed (null value, unknown or fixed kind, out of memory).
  int nSetInfo(int32_t nKind, const void *pValue);
  int nGetInfoCount() const { return m_aInfo.nGetCount(); }
  // pValue receives 8 bytes for 64-bit kinds, an int32_t for int kinds, else
  // the pointer. Kinds 34, 35 and unknown ones read as kind 0.
  void GetInfoAt(int nIndex, int32_t *pnKind, void *pValue) const;
  bool bGetInfo(int32_t nKind, void *pValue) const;
  bool bFindInfo(int32_t nKind, int *pnIndex) const;
  bool bHasBaseCode() const { return bFindInfo(EIT_BASECODE, nullptr); }
  // The text of a text item, null when absent.
  const char16_t *pszGetInfoText(int32_t nKind) const;
  void ClearInfo();

  // ---- Sub-errors, copies, reports ----
  void AddSubError(CXError *pError, bool bMove, bool bQuiet);
  void AddSubErrorCopy(const CXError &error);
  CXError *pclGetSubError(int nIndex) const;
  int nGetSubErrorCount() const;
  void CopyFromOther(const CXError &other);
  void CopyFrom(const CXError &other) { CopyFromOther(other); }
  void MoveFrom(CXError &other);
  void GetReport(CTString &out, uint32_t nFlags) const;
  void BuildReport(CTString &out, uint32_t nFlags) const;

  // ---- Fields ----
  int32_t nGetLevel() const { return m_head.nLevel; }
  int32_t nGetErrorId() const { return m_head.nErrorId; }
  int32_t nGetReportedCode() const { return m_head.nReportedCode; }
  int32_t nGetSecondaryCode() const { return m_head.nSecondaryCode; }
  uint32_t nGetSystemCode() const { return static_cast<uint32_t>(m_head.nSystemCode); }
  int32_t nGetModuleNumber() const { return m_head.nModuleNumber; }
  void SetModuleNumber(int32_t n) { m_head.nModuleNumber = n; }
  const char16_t *pszGetModuleFile() const { return m_head.pszModuleFile ? m_head.pszModuleFile : u""; }
  const char16_t *pszGetModuleVersion() const { return m_head.pszModuleVersion ? m_head.pszModuleVersion : u""; }
  const char16_t *pszGetContext() const { return m_head.pszContext ? m_head.pszContext : u""; }
  int nGetMessageCount() const { return m_aMessages.nGetCount(); }
  int32_t nGetMessageAt(int nIndex) const { return *static_cast<const int32_t *>(m_aMessages.pGetAt(nIndex)); }
  // Text slots (for the text operations) and the head: the caller may write
  // through them, so they mark the error.
  TextSlot pUserMessageSlot() { return (MarkWritten(), &m_head.pszUserMessage); }
  TextSlot pDebugInfoSlot() { return (MarkWritten(), &m_head.pszDebugInfo); }
  TextSlot pSystemMessageSlot() { return (MarkWritten(), &m_head.pszSystemMessage); }
  TextSlot pContextSlot() { return (MarkWritten(), &m_head.pszContext); }
  abi::HostErrorHead &Head() { return (MarkWritten(), m_head); }

 private:
  struct InfoItem {
    int32_t nKind;
    int32_t nPad;
    union {
      int64_t n64;
      int32_t n32;
      char16_t *psz;
      void *p;
    };
  };
  static bool bIsTextKind(int32_t nKind);
  static bool bIs64Kind(int32_t nKind);
  static bool bIsIntKind(int32_t nKind);
  static void FreeItemValue(InfoItem &item);
  // Copies an item's value (text copy or a new reference); false when out of memory.
  static bool bCopyItemValue(InfoItem &to, const InfoItem &from);
  InfoItem *pItemAt(int n) const { return static_cast<InfoItem *>(m_aInfo.pGetAt(n)); }
  // The slot becomes a + b + c in one new block (the parts may lie in it).
  char16_t *pszJoinText(char16_t **ppSlot, const char16_t *a, const char16_t *b, const char16_t *c);
  void AddMessageText(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args, bool bPrepend);
  bool bFormatMessage(const ModuleDescriptor *pModule, int32_t nMessage, const CMessageArgs &args, CTString &out);
  void ClearTexts();

  abi::HostErrorHead m_head;  // right behind the table pointer (host layout)
  CDynArray m_aMessages;      // int32_t message numbers
  CDynArray m_aInfo;          // InfoItem
  char16_t *m_pszPositionText = nullptr;
  char16_t *m_pszPositionQualifier = nullptr;
  uint16_t m_nPositionLine = 0xFFFF;
  uint16_t m_nPositionSecond = 0;
  bool m_bWritten = false;  // see bIsUnwritten
  CTypedArray *m_pSubErrors = nullptr;
};

// Every error this module raises.
class _CXErrorModule74 : public CXError {
 public:
  _CXErrorModule74() = default;
  _CXErrorModule74(const _CXErrorModule74 &other) : CXError(other) { SetModuleNumber(kModuleNumber); }
  explicit _CXErrorModule74(const CXError &other) : CXError(other) { SetModuleNumber(kModuleNumber); }
  ~_CXErrorModule74() override;
};

}  // namespace rurir
