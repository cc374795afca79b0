// Host ABI: the host's description of one connection (who, where, how long,
// the extended-information keywords), passed to the driver's connection
// operations. The module only reads it; it never changes or deletes it.
#pragma once
#include <cstdint>

namespace rurir::abi {

// Texts answered by the description belong to it: they stay valid and
// unchanged while the caller holds a reference, and are never freed by the
// module. A null text means absent, which differs from an empty one.
// Slot order: the host's where the host fixes it; "our choice" elsewhere.
struct IHostCnxDesc {
  enum : int32_t {
    kFirstVersionWithCacheSize = 4,
    kCursorServer = 0x1,  // cursor flags, bit 0
    kCursorClient = 0x2,  // cursor flags, bit 1
    kAccessReadOnly = 1,  // access mode
  };

  virtual int32_t nGetInterfaceVersion() = 0;
  virtual void AddRef() = 0;
  // Count - 1; answers the new count (the host deletes at 0).
  virtual int32_t nRelease() = 0;
  virtual const char16_t *pszGetUser() = 0;
  virtual const char16_t *pszGetPassword() = 0;
  virtual const char16_t *pszGetDataSource() = 0;
  // A key=value list; it may hold a password.
  virtual const char16_t *pszGetProvider() = 0;
  // Seconds; -1 when the host has none.
  virtual int32_t nGetConnectionTimeout() = 0;
  virtual int32_t nGetCommandTimeout() = 0;
  // A key=value list of keywords.
  virtual const char16_t *pszGetExtendedInfo() = 0;
  virtual int32_t nGetCursorFlags() = 0;
  // The host's option query: 1 turns the connection's host option flag on.
  virtual int32_t nGetOptionQuery() = 0;
  virtual const char16_t *pszGetDatabase() = 0;
  // Our choice from here on: the host's value for a database and data source
  // (both passed unchanged), the connection name, the access mode.
  virtual int32_t nQueryForDatabase(const char16_t *pszDatabase, const char16_t *pszDataSource) = 0;
  virtual const char16_t *pszGetConnectionName() = 0;
  virtual int32_t nGetAccessMode() = 0;
  // Present only from interface version 4: never called on an older host,
  // whose table ends before it. Negative when the host has none.
  virtual int64_t nGetCacheSize() = 0;

 protected:
  ~IHostCnxDesc() = default;  // the host's object: never deleted by the module
};
static_assert(sizeof(IHostCnxDesc) == sizeof(void *), "a bare table: no data ahead of the host's slots");
// Slots of a version-4 table; a version-3 table has one fewer.
constexpr int kHostCnxDescSlots = 17;

}  // namespace rurir::abi
