// The test host's error-cell controls: the C functions the test host exports
// and the reading they fill, declared once for the test host and the test
// wrappers (tests/support/TestHostErrors.h). Sees only abi/.
#pragma once
#include <cstdint>

#include "abi/HostErrorStatus.h"

#define RURIR_TESTHOST_ERRORS_EXPORT extern "C" __attribute__((visibility("default")))

// What the test host read from a status (texts cut to the buffers).
struct TestHostErrorReading {
  int32_t bHadStatus;       // 0: the cell was empty, nothing else is set
  int32_t nErrorId;
  int32_t nCode;
  int32_t nLevel;
  int32_t nInterfaceVersion;
  int32_t nCountAfterRelease;  // what the release after reading answered
  int32_t nSystemCode;         // from the main error's head
  char16_t szFileName[128];
  char16_t szItemName[128];
  char16_t szUserMessage[1024];
  char16_t szReport[8192];
};

enum : int { kTestHostErrorCells = 8 };

// The address of cell n (0 to 7), as the host passes it to the module.
RURIR_TESTHOST_ERRORS_EXPORT rurir::abi::IHostErrorStatus **TestHostErrorCell(int n);
// Reads the status in cell n through its table and releases it once, as a host
// does after each failure (call it once per failure). Answers bHadStatus.
RURIR_TESTHOST_ERRORS_EXPORT int TestHostReadErrorCell(int n, TestHostErrorReading *pOut);
// Releases the cell's status once and empties the cell; answers what the
// release answered (-1 for an empty cell).
RURIR_TESTHOST_ERRORS_EXPORT int TestHostDiscardErrorCell(int n);
