// What a column value buffer needs from the layers above it: its owner
// connection, the record whose column it marks NULL, the driver's factory of
// query-item values and the row cache's byte hash. Declared here, implemented
// above; values/ never includes those layers.
#pragma once
#include <cstdint>

namespace rurir {

class CColumnValue;
class CErrorOwner;
class CErrorStatus;

namespace abi {
struct IHostColumnDesc;
}

// The owner connection: counted, and asked for the host code page of 8-bit
// texts, its dialect code (2 for SQL Server) and the object that adds the
// connection's context to errors.
class IColumnValueOwner {
 public:
  virtual void AddRefOwner() = 0;
  virtual void ReleaseOwner() = 0;
  virtual int32_t nGetHostCodePage() = 0;
  virtual int32_t nGetDialectCode() = 0;
  virtual CErrorOwner *pGetErrorOwner() = 0;

 protected:
  ~IColumnValueOwner() = default;
};

// The record a fetched value belongs to: its column is marked NULL or not.
class IColumnNullMarks {
 public:
  virtual void MarkColumnNull(abi::IHostColumnDesc *pColumn, bool bNull) = 0;

 protected:
  ~IColumnNullMarks() = default;
};

// The driver's side of value copies: a new query-item value with the given
// owner (null when it cannot be made; the reason goes to the status).
class IValueDriverServices {
 public:
  virtual CColumnValue *pNewQueryItemValue(CErrorStatus *pStatus, IColumnValueOwner *pOwner) = 0;

 protected:
  ~IValueDriverServices() = default;
};

// The registered driver, or null; a clear by another object is ignored.
IValueDriverServices *pGetValueDriverServices();
void RegisterValueDriverServices(IValueDriverServices *pServices);
void UnregisterValueDriverServices(IValueDriverServices *pServices);

// The row cache's hash of a value's bytes (null until the cache registers it;
// then a hash answers 0).
using PFN_ValueHashBytes = uint32_t (*)(const void *pBytes, uint32_t nBytes);
void RegisterValueHashBytes(PFN_ValueHashBytes pfnHash);
PFN_ValueHashBytes pfnGetValueHashBytes();

}  // namespace rurir
