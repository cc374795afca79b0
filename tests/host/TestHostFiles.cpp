// The test host's file objects (the two identifiers a test sets) and its
// clone translator (a table of old -> new context identifiers; any other is
// refused), with the counts a test needs to see. Shares only abi/ with the
// module.
#include <atomic>
#include <map>

#include "abi/HostServices.h"
#include "tests/host/TestHostControls.h"

namespace rurir::testhost {
namespace {

// Creates file objects and clone translators on the heap and hands them to tests as untyped
// pointers to their interfaces. The test owns each one and gives it back through the matching
// delete function; constructors and destructors keep the live counts, so a leak shows as a count
// above zero. The counts are atomic, but identifiers, map and call counter are plain members, to
// be changed only while no other thread uses the object.
std::atomic<long> gnLiveFiles{0};
std::atomic<long> gnLiveTranslators{0};

class CTestFile final : public abi::IHostFileObject {
 public:
  CTestFile(int32_t nFileId, int32_t nContextId) : m_nFileId(nFileId), m_nContextId(nContextId) { ++gnLiveFiles; }
  ~CTestFile() { --gnLiveFiles; }

  void Reserved1() override {}
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  int32_t nGetContextId() override { return m_nContextId; }
  int32_t nGetFileId() override { return m_nFileId; }

  // Public so that TestHostFileSetIds can change an object already handed out; the next getter
  // call answers the new identifiers.
  int32_t m_nFileId;
  int32_t m_nContextId;
};

class CTestTranslator final : public abi::IHostCloneTranslator {
 public:
  CTestTranslator() { ++gnLiveTranslators; }
  ~CTestTranslator() { --gnLiveTranslators; }

  int32_t bTranslateContextId(int32_t nOldId, int32_t *pnNewId) override {
    // Counted before the lookup, so refused identifiers count too. With only 5 -> 9 in the map, 5
    // answers 1 and writes 9, while 6 answers 0 and leaves the output untouched.
    ++m_nCalls;
    const auto it = m_map.find(nOldId);
    if (it == m_map.end()) return 0;
    *pnNewId = it->second;
    return 1;
  }

  std::map<int32_t, int32_t> m_map;
  long m_nCalls = 0;
};

}  // namespace
}  // namespace rurir::testhost

using rurir::testhost::CTestFile;
using rurir::testhost::CTestTranslator;

RURIR_TESTHOST_EXPORT void *TestHostNewFile(int32_t nFileId, int32_t nContextId) {
  return static_cast<rurir::abi::IHostFileObject *>(new CTestFile(nFileId, nContextId));
}
RURIR_TESTHOST_EXPORT void TestHostFileSetIds(void *pFile, int32_t nFileId, int32_t nContextId) {
  // The untyped pointer was made from the interface, so it goes back to the interface first and
  // only then to the class. The other functions here cast the same way.
  auto *p = static_cast<CTestFile *>(static_cast<rurir::abi::IHostFileObject *>(pFile));
  p->m_nFileId = nFileId;
  p->m_nContextId = nContextId;
}
RURIR_TESTHOST_EXPORT void TestHostDeleteFile(void *pFile) {
  // A null pointer is allowed, as deleting null does nothing.
  delete static_cast<CTestFile *>(static_cast<rurir::abi::IHostFileObject *>(pFile));
}
RURIR_TESTHOST_EXPORT long TestHostLiveFiles(void) { return rurir::testhost::gnLiveFiles; }

RURIR_TESTHOST_EXPORT void *TestHostNewTranslator(void) {
  return static_cast<rurir::abi::IHostCloneTranslator *>(new CTestTranslator);
}
RURIR_TESTHOST_EXPORT void TestHostTranslatorMap(void *pTranslator, int32_t nOldId, int32_t nNewId) {
  // Mapping the same old identifier again replaces its new one.
  static_cast<CTestTranslator *>(static_cast<rurir::abi::IHostCloneTranslator *>(pTranslator))->m_map[nOldId] =
      nNewId;
}
RURIR_TESTHOST_EXPORT long TestHostTranslatorCalls(void *pTranslator) {
  return static_cast<CTestTranslator *>(static_cast<rurir::abi::IHostCloneTranslator *>(pTranslator))->m_nCalls;
}
RURIR_TESTHOST_EXPORT void TestHostDeleteTranslator(void *pTranslator) {
  delete static_cast<CTestTranslator *>(static_cast<rurir::abi::IHostCloneTranslator *>(pTranslator));
}
RURIR_TESTHOST_EXPORT long TestHostLiveTranslators(void) { return rurir::testhost::gnLiveTranslators; }
