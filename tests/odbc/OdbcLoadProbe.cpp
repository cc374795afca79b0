// A module of the tests' own: the ODBC layer's loading in a shared object
// that a test copies into a directory, so that a bare driver name is looked
// for beside that copy, as it is beside the real module. Exports only these
// two functions.
#include <cstdint>

#include "foundation/ErrorStatus.h"
#include "sqlserver/OdbcLibrary.h"

// Loads the driver; the directory it came from goes into the buffer. Answers
// 0 when loaded, else the error identifier raised.
extern "C" __attribute__((visibility("default"))) int OdbcProbeLoad(const char16_t *pszName, char16_t *pszDirectory,
                                                                    int nCapacity) {
  rurir::CErrorStatus status;
  const bool bLoaded = rurir::bLoadOdbcLibrary(&status, pszName);
  if (pszDirectory && nCapacity > 0) {
    pszDirectory[0] = 0;
    if (bLoaded) {
      const char16_t *psz = rurir::gpclOdbcLibrary->sGetDirectory().pszGet();
      int i = 0;
      for (; psz[i] && i < nCapacity - 1; ++i) pszDirectory[i] = psz[i];
      pszDirectory[i] = 0;
    }
  }
  return bLoaded ? 0 : status.nGetErrorId();
}

extern "C" __attribute__((visibility("default"))) void OdbcProbeUnload() { rurir::UnloadOdbcLibrary(); }
