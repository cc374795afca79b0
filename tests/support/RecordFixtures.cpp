/*
 * Builds table descriptions, row images and values for record tests directly from the library's
 * own classes. MakeLaidOutTable turns each ColumnSpec into a CDeclaredColumn, adds it to the table
 * and computes the layout last. AddCompositeKey extends such a table and so lays it out again.
 * MakeIntRow takes its image's layout from the table, which must therefore be laid out first. A
 * step that fails is reported through EXPECT, so the helper still runs on to its end.
 */
#include "support/RecordFixtures.h"

#include <gtest/gtest.h>

#include "foundation/SharedString.h"
#include "sqlaccess/RowData.h"
#include "values/QueryItemValue.h"

namespace rurir::testing {

CDeclaredColumn::CDeclaredColumn(const ColumnSpec &spec) {
  // The initialisation comes first; type, digits and decimals are then assigned again so that the
  // spec's values win. The size is too, except for a memo column, which keeps what the
  // initialisation gave it.
  bInitFromDefinition(spec.pszName, u"T", spec.pszName, spec.nDimension, spec.nSize, spec.nType, -1, -1,
                      spec.nKeyFlags, spec.nDigits, spec.nDecimals, nullptr, nullptr);
  m_nType = spec.nType;
  if (!bIsMemo()) m_nSize = spec.nSize;
  m_nIntegerDigits = spec.nDigits;
  m_nDecimals = spec.nDecimals;
  m_nOptions |= spec.nOptions;
  m_defaultValue.SetType(static_cast<uint16_t>(nGetHostType()));
  m_defaultValue.SetNull();
}

RefPtr<CTableDesc> MakeLaidOutTable(std::initializer_list<ColumnSpec> columns, const char16_t *pszName) {
  RefPtr<CTableDesc> table(new CTableDesc(nullptr));
  table->SetName(pszName);
  table->SetTableName(pszName);
  for (const ColumnSpec &spec : columns) {
    RefPtr<CColumnDesc> column(new CDeclaredColumn(spec));
    EXPECT_TRUE(table->AddItem(column.get()));
    // A column with a key role is registered twice, as an item and as a key.
    if (spec.nKeyFlags & kKeyAnyRole) {
      EXPECT_TRUE(table->AddKey(column.get()));
    }
  }
  table->ComputeLayout();
  return table;
}

CColumnDesc *AddCompositeKey(CTableDesc &table, const char16_t *pszName, std::initializer_list<const char16_t *> parts,
                             uint16_t nKeyFlags) {
  RefPtr<CColumnDesc> key(new CDeclaredColumn({pszName, kColBinary, 0, nKeyFlags}));
  // Replaces the typed NULL default that the CDeclaredColumn constructor set.
  key->SetDefaultValue(CTypedValue());
  for (const char16_t *psz : parts) {
    abi::IHostColumnDesc *pPart = table.pFindItem(psz);
    EXPECT_NE(pPart, nullptr);
    // An unknown part name fails the test, and the key is built from the remaining parts.
    if (!pPart) continue;
    EXPECT_TRUE(key->bAddComponent(static_cast<CColumnDesc *>(pPart)));  // pFindItem lends its answer
  }
  EXPECT_TRUE(table.AddItem(key.get()));
  EXPECT_TRUE(table.AddKey(key.get()));
  table.ComputeLayout();
  // The pointer carries no reference of its own: the local one ends here, so use it only while the
  // table lives.
  return key.get();
}

std::u16string TextOfValue(const CTypedValue &value) {
  CSharedString text;
  // A result of 100 or more counts as failure and gives a marker, distinct from the empty string
  // that a null text pointer gives.
  if (value.nGetAsText(text) >= 100) return u"<no text>";
  return text.pszGet() ? text.pszGet() : u"";
}

std::vector<uint8_t> BytesOfValue(const CTypedValue &value) {
  const void *p = nullptr;
  int n = 0;
  // A failed read, a null pointer and a length of zero all give an empty vector, so callers cannot
  // tell them apart.
  if (value.pValue()->nGetData(&p) != 0 || value.pValue()->nGetDataSizeNoTerm(&n) != 0 || n <= 0 || !p) return {};
  const auto *pb = static_cast<const uint8_t *>(p);
  return std::vector<uint8_t>(pb, pb + n);
}

RefPtr<CColumnValue> MakeColumnValue(const CTypedValue &value) {
  RefPtr<CColumnValue> p(CQueryItemValue::pNew(nullptr, nullptr));
  p->InitValueMode(value.nGetType(), 0);
  EXPECT_TRUE(p->bSetValue(value, nullptr));
  return p;
}

CTypedValue Int(int32_t n) {
  CTypedValue v;
  v.SetInt4(n);
  return v;
}

RefPtr<CRowData> MakeIntRow(CTableDesc &table, int32_t n) {
  RefPtr<CRowData> row(new CRowData);
  RefPtr<CRecordBuffer> image(new CRecordBuffer);
  EXPECT_TRUE(image->bInitLayout(&table, nullptr));
  CTypedValue value;
  value.SetInt4(n);
  // Just the first column is stored; the table needs at least one.
  EXPECT_TRUE(image->bStoreValue(table.pItemAt(0), value, 0, nullptr));
  row->AdoptBuffer(image.get());
  return row;
}

RefPtr<CColumnValue> MakeIntValue(int32_t n) {
  CTypedValue value;
  value.SetInt4(n);
  return MakeColumnValue(value);
}

RefPtr<CColumnValue> MakeTextValue(const char16_t *psz) {
  CTypedValue value;
  value.SetText(psz);
  return MakeColumnValue(value);
}

}  // namespace rurir::testing
