// Host ABI: the table of the module's error object as the host sees it (the
// host's main service fills one through FillError), and the head of fields the
// host may read and write behind the table pointer. Not the module's class.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir::abi {

// Text slots are the addresses of the head's text pointers below; every text
// of an error is changed only through these operations (the error owns the
// blocks). Wide texts are UTF-16, 0-terminated.
struct IHostError {
  // Slot 0: destroys the error (the deleting destructor's place).
  virtual void Destroy() = 0;
  // Interlocked count - 1; at 0 the error destroys itself. Answers the new count.
  virtual int32_t nRelease() = 0;
  // A fresh copy of the text in the slot (the old block is not freed).
  virtual char16_t *pszDupText(char16_t **ppSlot, const char16_t *pszText) = 0;
  // The slot's block resized to n characters plus terminator.
  virtual char16_t *pszReallocText(char16_t **ppSlot, int32_t n) = 0;
  // The slot takes a copy of the text; the very pointer already held is left alone.
  virtual char16_t *pszSetText(char16_t **ppSlot, const char16_t *pszText) = 0;
  // Appends the text (a copy when the slot is empty).
  virtual char16_t *pszAppendText(char16_t **ppSlot, const char16_t *pszText) = 0;
  virtual void FreeText(char16_t **ppSlot) = 0;
  // Appends a copy of another error (moved out of it with bMove) as a sub-error;
  // unless bQuiet, the first sub-error's user message joins this one's.
  virtual void AddSubError(IHostError *pError, int32_t bMove, int32_t bQuiet) = 0;
  virtual void ClearSubErrors() = 0;
  virtual void CopyFrom(const IHostError *pOther) = 0;

 protected:
  ~IHostError() = default;  // never deleted through this table: Destroy/nRelease
};

// The fields that follow the table pointer in every error object, in order.
// Level 1 means nothing recorded; 2 and 3 are the usual failure levels.
struct HostErrorHead {
  int32_t nRefCount;         // interlocked; touch only through nRelease
  int32_t nLevel;
  int32_t nErrorId;
  int32_t nReportedCode;
  char16_t *pszUserMessage;  // texts: null when empty; change through the table
  char16_t *pszDebugInfo;
  char16_t *pszContext;
  char16_t *pszModuleFile;
  char16_t *pszModuleVersion;
  char16_t *pszSystemMessage;
  int32_t nSystemCode;
  int32_t nModuleNumber;
  int32_t nSecondaryCode;
  uint8_t bContextFlag;
};
static_assert(offsetof(HostErrorHead, pszUserMessage) == 16);
static_assert(offsetof(HostErrorHead, pszSystemMessage) == 56);
static_assert(offsetof(HostErrorHead, nSystemCode) == 64);
static_assert(offsetof(HostErrorHead, bContextFlag) == 76);
static_assert(sizeof(HostErrorHead) == 80);

// The head sits right behind the table pointer.
inline HostErrorHead *pHostErrorHead(IHostError *pError) {
  return reinterpret_cast<HostErrorHead *>(reinterpret_cast<char *>(pError) + sizeof(void *));
}

}  // namespace rurir::abi
