// The SQL type-name map of a connection: its entries, the framework's default
// names and the formatting of a column's name from its sizes. Not the dialect
// replacements (each connection class enters its own).
#include <algorithm>
#include <new>
#include <cstdint>

#include "abi/DescriptionAbi.h"
#include "foundation/HashMap.h"

namespace rurir {

namespace {

// The two column types whose arguments bFormat computes specially; other types with sizes take the
// content length.
enum : int32_t { kColumnTime = 11, kColumnDecimal = 31 };

struct DefaultName {
  const char16_t *pszText;
  bool bFormatSizes;
  // A row holds at most five types, as the fill loop stops at the first 0. Type 0 therefore can't
  // have a default here.
  int32_t anTypes[6];  // 0-terminated
};

// Rows flagged true are the ones with %d in their text. A type listed twice would end up with the
// later row's name, since adding replaces.
const DefaultName kaDefaultNames[] = {
    {u"NUMERIC(19,0)", false, {1, 19, 25}},
    {u"INTEGER", false, {5, 22, 28, 32}},
    {u"SMALLINT", false, {3, 4, 9, 12, 27}},
    {u"NUMERIC(20,0)", false, {20}},
    {u"NUMERIC(24,6)", false, {17}},
    {u"NUMERIC(%d,%d)", true, {31}},
    {u"REAL", false, {6}},
    {u"FLOAT", false, {7, 13}},
    {u"CHARACTER", false, {26}},
    {u"CHARACTER(%d)", true, {21}},
    {u"VARCHAR(%d)", true, {2}},
    {u"TEXT", false, {15}},
    {u"NVARCHAR(%d)", true, {29}},
    {u"NTEXT", false, {30}},
    {u"VARBINARY(%d)", true, {23, 33}},
    {u"DATE", false, {10, 14}},
    {u"TIME", false, {11}},
    {u"TIMESTAMP", false, {24}},
};

}  // namespace

// ---------------------------------------------------------------------------
// CSqlTypeNameEntry

CSqlTypeNameEntry::CSqlTypeNameEntry(int32_t nColumnType, const char16_t *pszText, bool bFormatSizes)
    : m_nColumnType(nColumnType), m_sText(pszText), m_bFormatSizes(bFormatSizes ? 1 : 0) {}

// Without the size flag the text is copied as it is and pColumn is never touched. With it, the
// text is a format whose placeholders must match the arguments chosen by type: two integers for
// kColumnDecimal, one otherwise.
bool CSqlTypeNameEntry::bFormat(abi::IHostColumnDesc *pColumn, CTString &sOut) const {
  if (!m_bFormatSizes) {
    sOut.SetString(m_sText);
    return true;
  }
  switch (m_nColumnType) {
    case kColumnTime:
      // Clamped so that short sizes don't go negative: size 10 gives 3, size 5 gives 0. The
      // default TIME entry isn't flagged, so only a replacement entry gets here.
      sOut.Format(m_sText.pszGet(), std::max(pColumn->nGetSize() - 7, 0));
      break;
    case kColumnDecimal:
      // The first number is the sum: precision 13 and scale 6 turn NUMERIC(%d,%d) into
      // NUMERIC(19,6).
      sOut.Format(m_sText.pszGet(), pColumn->nGetPrecision() + pColumn->nGetScale(), pColumn->nGetScale());
      break;
    default:
      sOut.Format(m_sText.pszGet(), pColumn->nGetContentLength(-1));
      break;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CSqlTypeNameMap

CSqlTypeNameMap::CSqlTypeNameMap() { FillDefaults(); }

CSqlTypeNameMap::~CSqlTypeNameMap() = default;  // CPtrMap releases the entries

void CSqlTypeNameMap::FillDefaults() {
  for (const DefaultName &name : kaDefaultNames) {
    for (int32_t nType : name.anTypes) {
      if (nType == 0) break;
      // Runs from the constructor, which can't return a result, so a failed add is thrown.
      if (!AddTypeName(nType, name.pszText, name.bFormatSizes)) throw std::bad_alloc();
    }
  }
}

bool CSqlTypeNameMap::AddTypeName(int32_t nColumnType, const char16_t *pszText, bool bFormatSizes) {
  CSqlTypeNameEntry *pEntry = nullptr;
  try {
    pEntry = new CSqlTypeNameEntry(nColumnType, pszText, bFormatSizes);
  } catch (const std::bad_alloc &) {
    return false;
  }
  // This reference passes to the map once the entry is stored; on failure it is dropped again
  // below.
  pEntry->AddRef();
  // Going through uint32_t keeps a negative type from being sign-extended on 64-bit; pFindEntry
  // must build its key the same way.
  const uintptr_t nKey = static_cast<uintptr_t>(static_cast<uint32_t>(nColumnType));
  // Replaced in place, so the type never goes without an entry.
  const int nIndex = nFindIndex(nKey);
  if (nIndex > 0 && bSetValueAt(nIndex, pEntry, nullptr)) return true;
  if (nIndex <= 0 && bInsert(nKey, pEntry)) return true;
  pEntry->nRelease();
  return false;
}

// The caller gets a borrowed pointer and must not release it.
CSqlTypeNameEntry *CSqlTypeNameMap::pFindEntry(int32_t nColumnType) const {
  CRefObject *pValue = nullptr;
  if (!bFind(static_cast<uintptr_t>(static_cast<uint32_t>(nColumnType)), &pValue)) return nullptr;
  return static_cast<CSqlTypeNameEntry *>(pValue);
}

bool CSqlTypeNameMap::bFormatTypeName(abi::IHostColumnDesc *pColumn, CTString &sOut) const {
  const CSqlTypeNameEntry *pEntry = pColumn ? pFindEntry(pColumn->nGetType()) : nullptr;
  // A null column or a type without an entry leaves sOut unchanged.
  if (pEntry == nullptr) return false;
  return pEntry->bFormat(pColumn, sOut);
}

int32_t CSqlTypeNameMap::nRelease() {
  if (m_nRefCount <= 0) return 0;
  if (--m_nRefCount > 0) return m_nRefCount;
  // The map must live on the heap, and no member may be read after this.
  delete this;
  return 0;
}

}  // namespace rurir
