// The module's own file through dladdr of an address inside it.
#include "platform/ModulePath.h"

#include <dlfcn.h>

#include <cstdlib>

namespace rurir::platform {

bool bGetOwnModulePathUtf8(std::string *pPath) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&bGetOwnModulePathUtf8), &info) || !info.dli_fname ||
      !info.dli_fname[0])
    return false;
  try {
    // The main program reports the name it was started with: make it absolute.
    char *pszReal = realpath(info.dli_fname, nullptr);
    if (pszReal) {
      *pPath = pszReal;
      std::free(pszReal);
    } else {
      *pPath = info.dli_fname;
    }
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace rurir::platform
