// CStringList: a dynamic array of owned CTString entries with add, insert,
// replace, remove, search, sort, join and split. A plain value container:
// not counted, not shared, not thread-safe.
#pragma once
#include "foundation/DynArray.h"
#include "foundation/TString.h"

namespace rurir {

// Every entry is a CTString the list created and destroys. Adds answer false
// when the array cannot grow (nothing appended then); the copy of a text
// itself throws std::bad_alloc like every CTString.
class CStringList : public CDynArray {
 public:
  CStringList();
  ~CStringList() override;

  // Virtual slots after the dynamic array's, in this order.
  virtual bool AddList(const CStringList &other);
  virtual bool Add(const char16_t *pszText);
  virtual bool AddString(const CTString &sText);
  // nIndex from 0 to the count.
  virtual bool Insert(const char16_t *pszText, int nIndex);
  virtual bool InsertString(const CTString &sText, int nIndex);
  virtual void SetAt(const char16_t *pszText, int nIndex);
  virtual void SetAtString(const CTString &sText, int nIndex);
  virtual void RemoveAt(int nIndex);
  // Count 0; the storage stays allocated.
  virtual void RemoveAll();
  // The entry itself (the list keeps owning it). nIndex within the list
  // (asserted); outside it release builds answer an empty text that is no entry.
  virtual CTString &GetAt(int nIndex) const;
  // First entry at or after nStart equal to the text (null is the empty text):
  // ordinal when bExact, else through the host string service. -1 when none.
  virtual int nFind(const char16_t *pszText, bool bExact, int nStart) const;
  virtual void SortOrdinal();
  // Folding A-Z only, unsigned code units.
  virtual void SortNoCase();
  virtual void SortOrdinalDescending();
  // The entries joined by the separator (null or empty: none) into out; an
  // empty list leaves out unchanged. False (out unchanged) when memory fails.
  virtual bool bJoin(CTString &out, const char16_t *pszSeparator) const;
  // SplitString of a CTString made from the text.
  virtual void Split(const char16_t *pszText, const char16_t *pszSeparator);
  // Clears the list, then appends every field of the text split at the
  // separator (which must not be empty), in one pass. A null string gives no
  // field, an empty one held in a block one empty field.
  virtual void SplitString(const CTString &sText, const char16_t *pszSeparator);
  virtual bool AddCopies(const char16_t *pszText, int n);
  // At most n characters (SetMax).
  virtual bool AddN(const char16_t *pText, int n);
  virtual void RemoveLast(int n);

  // A new entry takes over the string's block; the string is left empty (it
  // keeps its text when the entry could not be appended).
  bool AddTaking(CTString &sText);

  CTString *pEntryAt(int nIndex) const { return static_cast<CTString **>(m_pData)[nIndex]; }

 private:
  bool bAppendEntry(CTString *pEntry);
  bool bInsertEntry(CTString *pEntry, int nIndex);
  void SplitUnits(const char16_t *pText, int64_t nLength, const char16_t *pszSeparator);
};

// Splits the text at "\r\n", sorts the lines with SortNoCase and joins them
// with "\r\n" into out.
void SortLines(CTString &out, const char16_t *pszText);

}  // namespace rurir
