// The host parameter list that comes with an SQL text: a count and entries of
// value, marker position, marker length and flags, in the host's 64-bit
// layout. Declared once here for the module and the test host; no behaviour.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/Values.h"

namespace rurir::abi {

enum : int32_t {
  kParameterIsFile = 0x01,      // the value names a file whose content is the parameter
  kParameterFileIsText = 0x10,  // with kParameterIsFile: load the file as 8-bit text
};

struct HostParameterEntry {
  TypedValueLayout value;
  int32_t nMarkerPosition;  // in characters of the SQL text
  int32_t nMarkerLength;
  int32_t nFlags;
};
static_assert(offsetof(HostParameterEntry, nMarkerPosition) == 48);
static_assert(offsetof(HostParameterEntry, nMarkerLength) == 52);
static_assert(offsetof(HostParameterEntry, nFlags) == 56);
static_assert(sizeof(HostParameterEntry) == 64 && alignof(HostParameterEntry) == 8);

struct HostParameterList {
  int32_t nCount;
  HostParameterEntry *pEntries;
};
static_assert(offsetof(HostParameterList, pEntries) == 8 && sizeof(HostParameterList) == 16);

}  // namespace rurir::abi
