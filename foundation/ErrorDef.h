// The module's error definitions (identifier -> message, reported code, level)
// and the module descriptor that error objects and message loads take.
// Not the error object itself: see foundation/XError.h.
#pragma once
#include <cstdint>

namespace rurir {

struct CMessageLocator;

struct ErrorDefEntry {
  int32_t nErrorId;
  int32_t nMessage;
  int32_t nReportedCode;
  int32_t nLevel;
};

// The message finder of a module: fills the locator, false when absent.
using MessageFinderFn = bool (*)(CMessageLocator *pLocator);

struct ModuleDescriptor {
  const ErrorDefEntry *pDefs;
  int32_t nDefCount;
  int32_t nModuleNumber;
  const char16_t *pszModuleFile;
  const char16_t *pszModuleVersion;
  MessageFinderFn pfnFindMessage;
};

enum : int32_t { kErrorDefCount = 85, kModuleNumber = 74 };

// In table order, unsorted; identifier 29 stands twice with the same values.
extern const ErrorDefEntry gstErrorDef[kErrorDefCount];
// This module's descriptor (module 74).
extern const ModuleDescriptor gstModuleDescriptor;

// Linear search, first match wins; null when the identifier is not defined.
const ErrorDefEntry *pFindErrorDef(const ModuleDescriptor &module, int32_t nErrorId);

}  // namespace rurir
