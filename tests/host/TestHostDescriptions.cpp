// The test host's own item and file descriptions, read by the module through
// the same tables as its own: items answer interface version 8 (an older
// host's), tables list items by reference. Shares only abi/ with the module.
#include <atomic>
#include <string>
#include <vector>

#include "abi/DescriptionAbi.h"
#include "tests/host/TestHostControls.h"
#include "tests/host/TestHostStrings.h"

namespace rurir::testhost {
namespace {

// Lets a test build items and tables by hand and pass them to the module as void pointers to their
// abi interfaces. An item derives its answers from the type, size and key flags it was made with,
// and many other operations give fixed answers. A table takes a reference to each item added and
// gives it back when it is deleted itself. Both kinds share the counting base, whose nRelease
// calls Destroy at 0, and both are included in this one counter: a table with two different items
// counts 3.
std::atomic<long> gnLiveHostDescriptions{0};

// Counted like the host's objects: created at 1, deleted at 0.
template <class T>
class TCounted : public T {
 public:
  TCounted() { ++gnLiveHostDescriptions; }
  int32_t nGetInterfaceLevel() override { return 1; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override {}
  void AddRef() override { ++m_nRefCount; }
  int32_t nRelease() override {
    const int32_t n = --m_nRefCount;
    // Destroy is overridden in the final class, so the delete runs there on the complete type. No
    // member may be read after this call, hence the local copy of the count.
    if (n == 0) this->Destroy();
    return n;
  }
  int nRefCount() const { return m_nRefCount; }

 protected:
  // Protected, so code outside cannot delete an object through this base and bypass the count.
  ~TCounted() { --gnLiveHostDescriptions; }
  int32_t m_nRefCount = 1;
};

class CHostItem final : public TCounted<abi::IHostColumnDesc> {
 public:
  // A null name becomes an empty one, so the name operations answer a non-null pointer in either
  // case.
  CHostItem(const char16_t *pszName, int32_t nType, int32_t nSize, uint16_t nKeyFlags)
      : m_sName(pszName ? pszName : u""), m_nType(nType), m_nSize(nSize), m_nKeyFlags(nKeyFlags) {}

  int32_t nGetInterfaceVersion() override { return 8; }
  const char16_t *pszGetName() override { return m_sName.c_str(); }
  int32_t nGetDimension() override { return 1; }
  int32_t nGetSize() override { return m_nSize; }
  // Type 2 loses one byte of its size and type 29 loses two, with the rest halved: size 21 of type
  // 2 gives 20, and size 42 of type 29 also gives 20. Other types answer the size unchanged. The
  // argument is ignored because the dimension is 1.
  int32_t nGetContentLength(int32_t) override {
    if (m_nType == 2) return m_nSize - 1;
    if (m_nType == 29) return (m_nSize - 2) / 2;
    return m_nSize;
  }
  int32_t nGetTotalSize() override { return m_nSize; }
  int32_t nGetType() override { return m_nType; }
  int32_t nGetColumnNumber() override { return 0; }
  // Any of the four top bits makes the item a key. With flags 0x8400 the item is a primary and
  // unique key, descending, with key number 0.
  int32_t bIsKey() override { return (m_nKeyFlags & 0xF000) != 0; }
  int32_t bIsMemo() override { return m_nType == 15 || m_nType == 18 || m_nType == 30; }
  int32_t bIsTextMemo() override { return m_nType == 15 || m_nType == 30; }
  int32_t bIsBinaryMemo() override { return m_nType == 18; }
  int32_t bIsNumeric() override { return 0; }
  int32_t bIsText() override { return m_nType == 2; }
  // The number is 0 for every key item, whatever table lists it, and -1 for an item that is no
  // key.
  int32_t nGetKeyNumber() override { return bIsKey() ? 0 : -1; }
  int32_t nGetComponentCount() override { return 0; }
  int32_t bIsPrimaryKey() override { return (m_nKeyFlags & 0x8000) != 0; }
  // The mask covers two bits, so a primary key (0x8000) also counts as unique, while 0x4000 alone
  // is unique but not primary.
  int32_t bIsUniqueKey() override { return (m_nKeyFlags & 0xC000) != 0; }
  int32_t bIsDuplicateKey() override { return (m_nKeyFlags & 0x2000) != 0; }
  int32_t bIsCompositeKey() override { return (m_nKeyFlags & 0x1000) != 0; }
  // Ascending is the absence of bit 0x400, so exactly one of this and the next operation answers
  // 1, even for an item that is no key.
  int32_t bIsAscending(int32_t) override { return (m_nKeyFlags & 0x400) == 0; }
  int32_t bIsDescending(int32_t) override { return (m_nKeyFlags & 0x400) != 0; }
  int32_t bKeyOption80(int32_t) override { return (m_nKeyFlags & 0x80) != 0; }
  int32_t bKeyOption40(int32_t) override { return (m_nKeyFlags & 0x40) != 0; }
  int32_t bKeyOption20(int32_t) override { return (m_nKeyFlags & 0x20) != 0; }
  abi::IHostColumnDesc *pGetComponent(int32_t) override { return nullptr; }
  int32_t nGetBufferOffset(int32_t) override { return 0; }
  void Reserved34() override {}
  abi::TypedValueLayout *pGetDefaultValue() override { return nullptr; }
  const char16_t *pszGetExtraText1() override { return u"host extra 1"; }
  const char16_t *pszGetExtraText2() override { return u""; }
  const char16_t *pszGetSqlTypeName() override { return u""; }
  int32_t nReserved39() override { return 0; }
  int32_t nReserved40() override { return 0; }
  // Starts at 0 and changes only through SetPrecision. It is not derived from the type or size,
  // and the scale works the same way.
  int32_t nGetPrecision() override { return m_nPrecision; }
  int32_t nGetScale() override { return m_nScale; }
  const char16_t *pszGetSqlName() override { return m_sName.c_str(); }
  // A fixed name: the item does not know which table lists it, so one item can be added to several
  // tables.
  const char16_t *pszGetTableName() override { return u"HOSTFILE"; }
  int32_t nReserved45() override { return 0; }
  int32_t nReserved46(intptr_t) override { return 0; }
  int32_t nReserved47(intptr_t) override { return 0; }
  int32_t nReserved48(intptr_t, intptr_t) override { return 0; }
  int32_t bIsWritable() override { return 1; }
  // Has no effect: bIsWritable goes on answering 1.
  void SetWritable(int32_t) override {}
  int32_t nReserved51() override { return 0; }
  int32_t nReserved52() override { return 0; }
  int32_t nReserved53() override { return 0; }
  int32_t nReserved54() override { return 0; }
  // An older host's item has no such answer of its own: it says "nullable".
  int32_t bIsNullable() override { return 1; }
  abi::IHostConverter *pGetConverter1() override { return nullptr; }
  abi::IHostConverter *pGetConverter2() override { return nullptr; }
  int32_t bGetDefaultExpression(CTString *, int32_t *) override { return 0; }
  int32_t bHasComputedExpression() override { return 0; }
  const char16_t *pszGetComputedExpression() override { return u""; }
  int32_t bIsPersisted() override { return 0; }
  int32_t nReserved62() override { return 0; }
  // Deletes at once without looking at the count, so other holders would be left with a dangling
  // pointer. Holders give up their reference through nRelease instead.
  void Destroy() override { delete this; }
  int32_t nGetItemIndex(int32_t n) override { return n; }
  void SetPrecision(int32_t n) override { m_nPrecision = n; }
  void SetScale(int32_t n) override { m_nScale = n; }
  CColumnDesc *pClone(CTableDesc *, int32_t, void *) override { return nullptr; }

 private:
  ~CHostItem() = default;
  std::u16string m_sName;
  int32_t m_nType;
  int32_t m_nSize;
  uint16_t m_nKeyFlags;
  int32_t m_nPrecision = 0;
  int32_t m_nScale = 0;
};

class CHostTable final : public TCounted<abi::IHostTableDesc> {
 public:
  explicit CHostTable(const char16_t *pszName) : m_sName(pszName ? pszName : u"") {}

  // The table takes a reference of its own and the caller keeps the one it had, which it must
  // still release. Adding the same item twice lists it twice with two references. The item must
  // not be null.
  void Add(abi::IHostColumnDesc *pItem) {
    pItem->AddRef();
    m_items.push_back(pItem);
  }

  int32_t nGetInterfaceVersion() override { return 6; }
  const char16_t *pszGetName() override { return m_sName.c_str(); }
  const char16_t *pszGetName2() override { return m_sName.c_str(); }
  const char16_t *pszGetEmptyText() override { return u""; }
  int32_t nGetDataSize() override { return 0; }
  void Reserved12() override {}
  int32_t nGetItemCount() override { return static_cast<int32_t>(m_items.size()); }
  // Stays 0 even when listed items carry key flags, and pGetKey accordingly answers null.
  int32_t nGetKeyCount() override { return 0; }
  int32_t nGetListCount() override { return 0; }
  int32_t nGetItemCount2() override { return nGetItemCount(); }
  // Adds a reference for the caller, who must release it. With two items, 0 and 1 are answered,
  // while -1 and 2 give null and no reference.
  abi::IHostColumnDesc *pGetItem(int32_t n) override {
    if (n < 0 || n >= nGetItemCount()) return nullptr;
    m_items[n]->AddRef();
    return m_items[n];
  }
  // The 2 has no influence here, as pFindItemByName ignores its second argument.
  abi::IHostColumnDesc *pFindItem(const char16_t *psz) override { return pFindItemByName(psz, 2); }
  abi::IHostColumnDesc *pGetKey(int32_t) override { return nullptr; }
  abi::IHostColumnDesc *pGetListEntry(int32_t) override { return nullptr; }
  int32_t nReserved21() override { return 1; }
  const char16_t *pszGetTableName() override { return m_sName.c_str(); }
  abi::IHostColumnDesc *pGetIdentifyingItem() override { return nullptr; }
  const char16_t *pszGetFurtherText1() override { return u""; }
  const char16_t *pszGetFurtherText2() override { return u""; }
  const char16_t *pszGetFurtherText3() override { return u""; }
  const char16_t *pszGetDatabase() override { return u""; }
  int32_t nReserved28() override { return 0; }
  int32_t nReserved29() override { return 0; }
  int32_t bNotNullOption() override { return 1; }
  void Reserved31() override {}
  void Reserved32() override {}
  void Reserved33() override {}
  void Reserved34() override {}
  void Reserved35() override {}
  void Reserved36() override {}
  void Reserved37() override {}
  void Reserved38() override {}
  void Reserved39() override {}
  void Reserved40() override {}
  void Destroy() override { delete this; }
  int32_t nGetTotalSize() override { return 0; }
  // Answers the first item in order of adding whose name bSameName accepts, or null. Unlike
  // pGetItem it adds no reference, so the caller must not release the result and may use it only
  // while something else keeps the item alive.
  abi::IHostColumnDesc *pFindItemByName(const char16_t *psz, int32_t) override {
    for (abi::IHostColumnDesc *p : m_items) {
      if (bSameName(p->pszGetName(), psz)) return p;
    }
    return nullptr;
  }
  int32_t bCheckItemsExist(abi::IHostTableDesc *, CErrorStatus *) override { return 0; }
  void MakeNumberedName(CTString *, const char16_t *, int32_t) override {}
  CTableDesc *pRebuild(int32_t, void *) override { return nullptr; }
  int32_t bCopyFrom(intptr_t, CTableDesc *, void *, intptr_t, intptr_t) override { return 0; }
  CTableDesc *pClone(void *) override { return nullptr; }
  // This and the following load and query operations answer 0 and leave their output arguments
  // untouched.
  int32_t bLoad(int32_t, CErrorStatus *) override { return 0; }
  int32_t bGetStructureQueryText(CTString *) override { return 0; }
  int32_t bItemsFromResult(CStatementSQL *, CErrorStatus *) override { return 0; }
  int32_t bGetKeysQueryText(CTString *) override { return 0; }
  int32_t bKeysFromResult(CStatementSQL *, CErrorStatus *) override { return 0; }

 private:
  // Gives back one reference per entry, last added first. An item made at 1 and added stands at 2;
  // if the test has released its own, this release brings it to 0 and deletes it. Otherwise the
  // item outlives the table.
  ~CHostTable() {
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) (*it)->nRelease();
  }
  std::u16string m_sName;
  std::vector<abi::IHostColumnDesc *> m_items;
};

}  // namespace
}  // namespace rurir::testhost

using rurir::testhost::CHostItem;
using rurir::testhost::CHostTable;

void *TestHostNewItemDesc(const char16_t *pszName, int32_t nType, int32_t nSize, uint16_t nKeyFlags) {
  // Converted to the interface before becoming a void pointer, because the receiver casts it back
  // to that same type. The caller owns the first reference.
  return static_cast<rurir::abi::IHostColumnDesc *>(new CHostItem(pszName, nType, nSize, nKeyFlags));
}
void *TestHostNewTableDesc(const char16_t *pszName) {
  return static_cast<rurir::abi::IHostTableDesc *>(new CHostTable(pszName));
}
// Each pointer goes back through the interface type it was handed out as. pTable must come from
// TestHostNewTableDesc, since the cast to CHostTable is unchecked; the item is used only through
// its interface.
void TestHostTableDescAddItem(void *pTable, void *pItem) {
  static_cast<CHostTable *>(static_cast<rurir::abi::IHostTableDesc *>(pTable))
      ->Add(static_cast<rurir::abi::IHostColumnDesc *>(pItem));
}
long TestHostLiveDescriptions(void) { return rurir::testhost::gnLiveHostDescriptions.load(); }
