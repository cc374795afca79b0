// Test-side wrappers over the test host's error-cell controls (bound by name
// in the loaded test host). Not the cells themselves: tests/host/TestHostErrors.cpp.
#include "support/TestHostErrors.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/TestHost.h"

namespace rurir::testing {
namespace {

template <class Fn>
Fn Control(const char *pszName) {
  void *p = dlsym(pTestHostHandle(), pszName);
  if (!p) {
    std::fprintf(stderr, "test support: missing symbol: %s\n", pszName);
    std::abort();
  }
  return reinterpret_cast<Fn>(p);
}

}  // namespace

abi::IHostErrorStatus **ppHostErrorCell(int n) {
  return Control<decltype(&::TestHostErrorCell)>("TestHostErrorCell")(n);
}

TestHostErrorReading ReadHostErrorCell(int n) {
  auto pReading = std::make_unique<TestHostErrorReading>();
  Control<decltype(&::TestHostReadErrorCell)>("TestHostReadErrorCell")(n, pReading.get());
  return *pReading;
}

int nDiscardHostErrorCell(int n) {
  return Control<decltype(&::TestHostDiscardErrorCell)>("TestHostDiscardErrorCell")(n);
}

std::u16string Text16(const char16_t *psz) { return psz ? std::u16string(psz) : std::u16string(); }

}  // namespace rurir::testing
