// The label texts of statement dumps and of the connection details written
// into errors, read through the registered driver. Not the texts themselves:
// the driver loads those from the messages.
#pragma once

namespace rurir {

// Label numbers (8 to 10 are never filled).
enum EDumpLabel : int {
  kLabelQueryText = 1,
  kLabelParameterCount = 2,
  kLabelParameter = 3,
  kLabelHostType = 4,
  kLabelAdoType = 5,
  kLabelValue = 6,
  kLabelConversionFailed = 7,
  kLabelParameterBinds = 11,
  kLabelCnxParameters = 12,
  kLabelDataSource = 13,
  kLabelProvider = 14,
  kLabelUser = 15,
  kLabelDatabase = 16,
  kLabelConnectionTimeout = 17,
  kLabelCommandTimeout = 18,
  kLabelLockTimeout = 19,
  kLabelCursorPosition = 20,
  kLabelUnicode = 21,
  kLabelLockTag = 22,
  kLabelLockMode = 23,
  kLabelDateFormat = 24,
  kLabelCharset = 25,
  kLabelHostCodePage = 26,
  kLabelCnxCodePage = 27,
  kLabelNativeLibrary = 28,
  kDumpLabelCount = 28,
};

// The registered driver's label; with no driver registered (or one that has
// none) the built-in text with its one appended space. Never null; empty for
// numbers outside 1 to 28 and for 8 to 10.
const char16_t *pszGetDumpLabel(int nLabel);
// The built-in text with its appended space.
const char16_t *pszGetBuiltInDumpLabel(int nLabel);

}  // namespace rurir
