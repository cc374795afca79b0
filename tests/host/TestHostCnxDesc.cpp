// The test host's connection descriptions: every text and number set by the
// test, interface version 3 or 4, a count, and a record of the calls a test
// needs to see. Shares only abi/ with the module.
#include <atomic>
#include <optional>
#include <string>

#include "abi/HostCnxDesc.h"
#include "tests/host/TestHostControls.h"

namespace rurir::testhost {
namespace {

// Stands in for the host's connection description: a test stores texts and numbers through the C
// functions below, and the module reads them back through the abi table. Each object travels as a
// void pointer to its interface and lives by its own reference count, which starts at 1 for the
// creator. Queries and cache-size calls leave traces that the test reads afterwards, so it must
// still hold a reference then. This counter spans all descriptions in the process and shows
// whether some were left unreleased.
std::atomic<long> gnLiveDescs{0};

class CTestCnxDesc final : public abi::IHostCnxDesc {
 public:
  // The member initializer has already zeroed the whole array, so only the three defaults of -1
  // are set here.
  explicit CTestCnxDesc(int nVersion) : m_nVersion(nVersion) {
    m_anNumbers[kTestCnxDescConnectionTimeout] = -1;
    m_anNumbers[kTestCnxDescCommandTimeout] = -1;
    m_anNumbers[kTestCnxDescCacheSize] = -1;
    ++gnLiveDescs;
  }
  ~CTestCnxDesc() { --gnLiveDescs; }

  int32_t nGetInterfaceVersion() override { return m_nVersion; }
  void AddRef() override { ++m_nRefCount; }
  int32_t nRelease() override {
    // The new count is kept in a local because the member is gone once the object has deleted
    // itself.
    const int32_t n = --m_nRefCount;
    if (n == 0) delete this;
    return n;
  }
  const char16_t *pszGetUser() override { return pszText(kTestCnxDescUser); }
  const char16_t *pszGetPassword() override { return pszText(kTestCnxDescPassword); }
  const char16_t *pszGetDataSource() override { return pszText(kTestCnxDescDataSource); }
  const char16_t *pszGetProvider() override { return pszText(kTestCnxDescProvider); }
  int32_t nGetConnectionTimeout() override { return nNumber32(kTestCnxDescConnectionTimeout); }
  int32_t nGetCommandTimeout() override { return nNumber32(kTestCnxDescCommandTimeout); }
  const char16_t *pszGetExtendedInfo() override { return pszText(kTestCnxDescExtendedInfo); }
  int32_t nGetCursorFlags() override { return nNumber32(kTestCnxDescCursorFlags); }
  int32_t nGetOptionQuery() override { return nNumber32(kTestCnxDescOptionQuery); }
  const char16_t *pszGetDatabase() override { return pszText(kTestCnxDescDatabase); }
  // Both names are recorded before answering. The answer is the preset number and does not depend
  // on them.
  int32_t nQueryForDatabase(const char16_t *pszDatabase, const char16_t *pszDataSource) override {
    Remember(m_aLastQuery[0], pszDatabase);
    Remember(m_aLastQuery[1], pszDataSource);
    return nNumber32(kTestCnxDescQueryAnswer);
  }
  const char16_t *pszGetConnectionName() override { return pszText(kTestCnxDescConnectionName); }
  int32_t nGetAccessMode() override { return nNumber32(kTestCnxDescAccessMode); }
  // Counts the call whatever version the object reports, so a test can check that a version-3
  // description was not asked. The value keeps its full 64 bits, unlike those read through
  // nNumber32.
  int64_t nGetCacheSize() override {
    ++m_nCacheSizeCalls;
    return m_anNumbers[kTestCnxDescCacheSize];
  }

  void SetText(int n, const char16_t *psz) {
    if (n >= 0 && n < kTestCnxDescTextCount) Remember(m_aTexts[n], psz);
  }
  void SetNumber(int n, int64_t nValue) {
    if (n >= 0 && n < kTestCnxDescNumberCount) m_anNumbers[n] = nValue;
  }
  int nRefCount() const { return m_nRefCount; }
  int nCacheSizeCalls() const { return m_nCacheSizeCalls; }
  const char16_t *pszLastQuery(int n) const {
    return (n == 0 || n == 1) && m_aLastQuery[n] ? m_aLastQuery[n]->c_str() : nullptr;
  }

 private:
  // Copies the text, so the caller's buffer may go away afterwards. Null empties the slot, while
  // an empty text stays present and is answered as a non-null pointer.
  static void Remember(std::optional<std::u16string> &slot, const char16_t *psz) {
    if (psz)
      slot = std::u16string(psz);
    else
      slot.reset();
  }
  // The pointer stays valid until that text is set again or the description is deleted. The index
  // is not checked here, so callers pass one of the text constants.
  const char16_t *pszText(int n) const { return m_aTexts[n] ? m_aTexts[n]->c_str() : nullptr; }
  // Keeps the low 32 bits only: a stored 0x100000005 is answered as 5.
  int32_t nNumber32(int n) const { return static_cast<int32_t>(m_anNumbers[n]); }

  int m_nVersion;
  int m_nRefCount = 1;
  int m_nCacheSizeCalls = 0;
  std::optional<std::u16string> m_aTexts[kTestCnxDescTextCount];
  int64_t m_anNumbers[kTestCnxDescNumberCount] = {};
  std::optional<std::u16string> m_aLastQuery[2];
};

// The void pointer was made from the interface pointer, so it must go back to that type first.
// Only then does the second cast find the object correctly.
CTestCnxDesc *pDesc(void *p) { return static_cast<CTestCnxDesc *>(static_cast<abi::IHostCnxDesc *>(p)); }

}  // namespace
}  // namespace rurir::testhost

using rurir::testhost::CTestCnxDesc;
using rurir::testhost::pDesc;

void *TestHostNewCnxDesc(int nVersion) {
  return static_cast<rurir::abi::IHostCnxDesc *>(new CTestCnxDesc(nVersion));
}
void TestHostCnxDescSetText(void *p, int nText, const char16_t *pszText) { pDesc(p)->SetText(nText, pszText); }
void TestHostCnxDescSetNumber(void *p, int nNumber, int64_t nValue) { pDesc(p)->SetNumber(nNumber, nValue); }
int TestHostCnxDescRefCount(void *p) { return pDesc(p)->nRefCount(); }
int TestHostCnxDescCacheSizeCalls(void *p) { return pDesc(p)->nCacheSizeCalls(); }
const char16_t *TestHostCnxDescLastQueryText(void *p, int nWhich) { return pDesc(p)->pszLastQuery(nWhich); }
long TestHostLiveCnxDescs(void) { return rurir::testhost::gnLiveDescs.load(); }
