// CQueryItemValue: the column value buffer of query items, made by the
// driver's factory. A decimal number (host type 13) travels to and from the
// driver as 8-bit text in a long-data buffer; every other type as in the base.
#pragma once

#include "values/ColumnValue.h"

namespace rurir {

class CQueryItemValue : public CColumnValue {
 public:
  // Room for the longest decimal(38) text: "-0." and 38 digits, a terminator.
  enum : uint32_t { kDecimalTextBytes = 42 };

  explicit CQueryItemValue(IColumnValueOwner *pOwner) : CColumnValue(pOwner) {}
  // What the driver's factory answers: null, with the out-of-memory error in
  // the status, when none can be made.
  static CQueryItemValue *pNew(CErrorStatus *pStatus, IColumnValueOwner *pOwner);

  bool bAfterReadHook(CErrorStatus *pStatus) override { return bNumericFromText(pStatus); }
  void BeforeWriteHook(CErrorStatus *pStatus) override { bNumericToText(pStatus); }
  bool bPrepareDirect(CErrorStatus *pStatus) override;
  bool bPrepareType() override;

  bool bNumericFromText(CErrorStatus *pStatus);
  bool bNumericToText(CErrorStatus *pStatus);
};

}  // namespace rurir
