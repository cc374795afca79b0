// The test host's own text value: a value object of host type 16 behind the
// host-visible value table, built in a typed value's bytes, so tests can hand
// the module a value it did not make. Sees only abi/.
#include <cstring>
#include <new>
#include <string>

#include "abi/Values.h"
#include "tests/host/TestHostControls.h"

namespace {

long gnLiveTextValues = 0;
long gnTextValueSets = 0;

// Laid out as the host's value objects: the table, the type word at +8, the
// storage at +16 (here the address of the text).
class CHostTextValue final : public rurir::abi::IValue {
 public:
  explicit CHostTextValue(const char16_t *psz) : m_pText(new std::u16string(psz ? psz : u"")) { ++gnLiveTextValues; }

  void Destroy() override {
    delete m_pText;
    m_pText = nullptr;
    --gnLiveTextValues;
  }
  // The holder was given the type already: its own object takes the text
  // through its table, then the NULL and host flags come along.
  int nCopyTo(rurir::abi::TypedValueLayout *pTarget) const override {
    auto *pObject = std::launder(reinterpret_cast<rurir::abi::IValue *>(pTarget->abObject));
    // A NULL keeps the type's empty value under its flag.
    const bool bNull = (m_nType & rurir::abi::kValueNullFlag) != 0;
    pObject->SetText(m_pText->data(), bNull ? 0 : static_cast<int>(m_pText->size()));
    uint16_t nWord = 0;
    std::memcpy(&nWord, pTarget->abObject + rurir::abi::kValueTypeWordOffset, sizeof nWord);
    const bool bStored = (nWord & rurir::abi::kValueNullFlag) == 0;
    nWord |= m_nType & (rurir::abi::kValueNullFlag | rurir::abi::kValueHostFlag);
    std::memcpy(pTarget->abObject + rurir::abi::kValueTypeWordOffset, &nWord, sizeof nWord);
    // A text the holder could not store leaves it NULL: no value.
    return bStored ? 0 : rurir::abi::kValueNoValue;
  }
  int nGetSize(int *pn) const override { return Size(pn); }
  int nGetPtr(void **pp) const override {
    *pp = m_pText->data();
    return 0;
  }
  int nGetValue(void *) const override { return 105; }
  int nGetDataSize(int *pn) const override { return Size(pn); }
  int nGetData(const void **pp) const override {
    *pp = m_pText->c_str();
    return 0;
  }
  int nCopyData(void *p) const override {
    std::memcpy(p, m_pText->c_str(), (m_pText->size() + 1) * 2);
    return 0;
  }
  void SetRaw(const void *p, int nBytes) override { Set(static_cast<const char16_t *>(p), nBytes / 2); }
  void SetValue(const void *p) override { SetTextZ(static_cast<const char16_t *>(p)); }
  int nGetTextPtrNarrow(const char **) const override { return 105; }
  int nGetTextPtr(const char16_t **ppsz) const override {
    *ppsz = m_pText->c_str();
    return 0;
  }
  int nGetTextLength(int *pn) const override {
    *pn = static_cast<int>(m_pText->size());
    return 0;
  }
  int bIsNotNegative() const override { return 1; }
  int nGetDataSizeNoTerm(int *pn) const override {
    *pn = static_cast<int>(m_pText->size() * 2);
    return 0;
  }
  int nCopyDataNoTerm(void *p) const override {
    std::memcpy(p, m_pText->data(), m_pText->size() * 2);
    return 0;
  }
  int bIncrement() override { return 0; }
  int bDecrement() override { return 0; }
  void SetTextNarrow(const char *, int) override {}
  void SetTextNarrowZ(const char *) override {}
  void SetText(const char16_t *p, int n) override { Set(p, n); }
  void SetTextZ(const char16_t *psz) override { Set(psz, psz ? static_cast<int>(std::u16string(psz).size()) : 0); }
  void SetTextNarrowCp(int, const char *, int) override {}
  void SetTextNarrowZCp(int, const char *) override {}
  void SetTextCp(int, const char16_t *p, int n) override { Set(p, n); }
  void SetTextZCp(int, const char16_t *psz) override { SetTextZ(psz); }
  void SetRawEx(const void *p, int nCount, int) override { SetRaw(p, nCount); }

  const char16_t *psz() const { return m_pText ? m_pText->c_str() : nullptr; }

  uint16_t m_nType = 16;
  alignas(8) std::u16string *m_pText;

 private:
  int Size(int *pn) const {
    *pn = static_cast<int>((m_pText->size() + 1) * 2);
    return 0;
  }
  void Set(const char16_t *p, int n) {
    ++gnTextValueSets;
    m_pText->assign(p ? p : u"", p && n > 0 ? static_cast<size_t>(n) : 0);
  }
};

static_assert(sizeof(CHostTextValue) <= rurir::abi::kValueObjectBytes);

CHostTextValue *pTextValueOf(const void *pValue) {
  auto *pLayout = static_cast<const rurir::abi::TypedValueLayout *>(pValue);
  const void *pObject = pLayout->abObject;
  // Only the host's own objects answer (their table is this class's).
  const CHostTextValue probe(nullptr);
  const bool bOurs = std::memcmp(pObject, &probe, sizeof(void *)) == 0;
  const_cast<CHostTextValue &>(probe).Destroy();
  return bOurs ? static_cast<CHostTextValue *>(const_cast<void *>(pObject)) : nullptr;
}

}  // namespace

RURIR_TESTHOST_EXPORT void TestHostMakeTextValue(void *pValue, const char16_t *pszText) {
  auto *pLayout = static_cast<rurir::abi::TypedValueLayout *>(pValue);
  pLayout->nReserved = 0;
  new (pLayout->abObject) CHostTextValue(pszText);
}

RURIR_TESTHOST_EXPORT const char16_t *TestHostTextValueText(const void *pValue) {
  const CHostTextValue *p = pTextValueOf(pValue);
  return p ? p->psz() : nullptr;
}

RURIR_TESTHOST_EXPORT long TestHostLiveTextValues(void) { return gnLiveTextValues; }
RURIR_TESTHOST_EXPORT long TestHostTextValueSets(void) { return gnTextValueSets; }
