// A host value read whole from a file (binary type 28 or 8-bit text type 19)
// and a value's data bytes written to a new file, through the file stream.
// Not a streaming transfer: the whole value is in memory.
#pragma once

namespace rurir {

class CErrorStatus;
class CTypedValue;

// Failures go to the status (dropped without one) and leave the value as it
// was.
bool bLoadFileIntoValue(const char16_t *pszPath, CTypedValue &value, CErrorStatus *pStatus, bool bBinary);
// A value without data (untyped, a decimal) fails before the file is touched.
bool bSaveValueToFile(const CTypedValue &value, const char16_t *pszPath, CErrorStatus *pStatus);

}  // namespace rurir
