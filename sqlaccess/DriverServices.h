// What the SQL framework asks of the driver object above it (dump labels,
// description factories, connection release, query item values, the
// SQL-function object). The driver object implements this and registers
// itself while it lives; the framework never includes host/.
#pragma once

namespace rurir {

class CDriverServices {
 public:
  // Operations are added by the components that need them.

  // ---- Dump labels ----
  // Label nLabel (1 to 28), loaded on first use, each ending in its appended
  // space; null lets the caller take the built-in text.
  virtual const char16_t *pszGetDumpLabel(int nLabel) { return nullptr; }

 protected:
  CDriverServices() = default;
  ~CDriverServices() = default;
  CDriverServices(const CDriverServices &) = delete;
  CDriverServices &operator=(const CDriverServices &) = delete;
};

// The registered driver, or null. Register from the constructor, clear (with
// the same pointer) from the destructor; a clear by another object is ignored.
CDriverServices *pGetDriverServices();
void RegisterDriverServices(CDriverServices *pServices);
void UnregisterDriverServices(CDriverServices *pServices);

}  // namespace rurir
