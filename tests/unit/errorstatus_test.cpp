// Error statuses: first error wins, the context flag, taking over and copies,
// the diagnostic buffer, the out-of-memory error, and the failure hand-over
// read through the test host's error cells as a host reads them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "platform/Memory.h"
#include "support/FaultSweep.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"

namespace rurir {
namespace {

using rurir::testing::Text16;

// Both sides go through Text16 so that the search compares characters, not pointers. An empty part
// is found in any text, so callers pass a real fragment such as a stamp.
bool bContains(const char16_t *pszText, const char16_t *pszPart) {
  return Text16(pszText).find(Text16(pszPart)) != std::u16string::npos;
}

// Stands in for an owner that adds its own context to an error. The counter shows how often a
// status asked it, and the appended text shows that the context reached the error's debugging
// information.
class CountingOwner : public CErrorOwner {
 public:
  void AddErrorContext(CXError &error) override {
    ++m_nCalls;
    error.AppendDebugInfo(u"owner context");
  }
  // Adds up over the statuses that share one owner within a test, so an expected value there is a
  // running total, not a count per status.
  int m_nCalls = 0;
};

// The user message a lone error of that identifier gets.
std::u16string UserMessageOf(int32_t nErrorId) {
  CErrorStatus status;
  CErrorStatus::AddErrorById(&status, 0, {1, 1}, nullptr, nErrorId);
  // The text is copied into the returned string before the local status, which owns the error,
  // goes out of scope.
  return Text16(status.pclGetError()->pszGetUserMessage());
}

// Each test starts with the host services bound and with allocations working. Both are needed
// before any status is used, since errors look up message texts and allocate memory.
class ErrorStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    rurir::testing::BindTestHostServices();
    platform::testing::ResetAllocationFailures();
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT between arming and resetting leaves allocation failures
    // switched on. Undoing that here keeps them away from the cell clean-up below and from the
    // next test.
    platform::testing::ResetAllocationFailures();
    // Hand-over tests store statuses in cells that outlive the test body. Emptying the whole
    // range, 0 to kTestHostErrorCells - 1, lets a later test rely on a null cell even if an
    // earlier one stopped before its own discard.
    for (int n = 0; n < kTestHostErrorCells; ++n) rurir::testing::nDiscardHostErrorCell(n);
  }
};

// Pins the values that mean "no error": identifier 0, code -1, level 1 and null names. The code is
// -1 rather than 0 because a recorded error may itself carry code 0, as many tests here do.
TEST_F(ErrorStatus, EmptyStatusAnswersNothingRecorded) {
  CErrorStatus status;
  // Going through the interface reference checks the answers a host would get, not just those of
  // the concrete class.
  abi::IHostErrorStatus &host = status;
  EXPECT_EQ(host.nGetInterfaceVersion(), 1);
  EXPECT_EQ(host.nGetInterfaceLevel(), 1);
  EXPECT_EQ(host.nReserved3(), -1);
  EXPECT_EQ(host.nReserved4(), -1);
  EXPECT_EQ(host.nGetErrorId(), 0);
  EXPECT_EQ(host.nGetCode(), -1);
  EXPECT_EQ(host.nGetLevel(), 1);
  EXPECT_EQ(host.pszGetFileName(), nullptr);
  EXPECT_EQ(host.pszGetItemName(), nullptr);
  // A status made on the stack starts at count 0, whereas a CHostErrorStatus starts at 1. The
  // release test further down depends on this difference.
  EXPECT_EQ(status.nGetRefCount(), 0);
  EXPECT_TRUE(status.bIsEmpty());
}

TEST_F(ErrorStatus, FirstErrorWinsAndLaterOnesBecomeSubErrors) {
  // The expected texts come from statuses that hold just one error, so the test compares how
  // messages are joined without fixing their wording.
  const std::u16string first = UserMessageOf(21);
  const std::u16string second = UserMessageOf(17);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  CErrorStatus status;
  // Three errors arrive with codes 0, 5 and 6. Identifier 21 and code 0 of the first must stay,
  // while 17 and 740103 become sub-errors 0 and 1 in order of arrival.
  CErrorStatus::AddErrorById(&status, 0, {3, 1}, nullptr, 21);
  CErrorStatus::AddErrorById(&status, 5, {3, 2}, nullptr, 17);
  CErrorStatus::AddErrorById(&status, 6, {3, 3}, nullptr, 740103);
  EXPECT_EQ(status.nGetErrorId(), 21);
  EXPECT_EQ(status.nGetLevel(), 2);
  EXPECT_EQ(status.nGetCode(), 0);
  CXError *pMain = status.pclGetError();
  ASSERT_EQ(pMain->nGetSubErrorCount(), 2);
  EXPECT_EQ(pMain->pclGetSubError(0)->nGetErrorId(), 17);
  EXPECT_EQ(pMain->pclGetSubError(1)->nGetErrorId(), 740103);
  // Only the first sub-error's message joins the main one.
  EXPECT_EQ(Text16(pMain->pszGetUserMessage()), first + u"\r\n" + second);
  // The current error is the last sub-error.
  EXPECT_EQ(status.nGetCurrentErrorId(), 740103);
  // The stamp {3, 3} belongs to the last sub-error, so finding it shows that the report covers
  // sub-errors as well as the main error.
  EXPECT_TRUE(bContains(status.pszGetReport(), u"IERURIR=3.3"));

  // AddError: the code of the first error stays.
  CErrorStatus other;
  // These errors are built by the caller and passed in, the second way to record one besides
  // AddErrorById. The same rule must hold: codes 7 and 9 leave 7 in place.
  _CXErrorModule74 a, b;
  a.SetErrorV(12, CMessageArgs());
  b.SetErrorV(13, CMessageArgs());
  other.AddError(7, a);
  other.AddError(9, b);
  EXPECT_EQ(other.nGetCode(), 7);
  EXPECT_EQ(other.nGetErrorId(), 12);
  EXPECT_EQ(other.pclGetError()->nGetSubErrorCount(), 1);
}

// Callers may pass a null status when nobody wants the error. The three static functions must then
// return without touching anything; reaching SUCCEED is the whole check.
TEST_F(ErrorStatus, NullStatusDropsTheError) {
  CErrorStatus::AddErrorById(nullptr, 0, {1, 1}, nullptr, 21);
  CErrorStatus::AddOutOfMemory(nullptr);
  CErrorStatus::PrependMessage(nullptr, 28541);
  SUCCEED();
}

TEST_F(ErrorStatus, ContextFlagLeavesOutStampAndOwnerContext) {
  CountingOwner owner;
  CErrorStatus plain;
  // The pair {14, 1} is written to the debugging information as "IERURIR=14.1". Since this is a
  // first error, the owner is asked for context too.
  CErrorStatus::AddErrorById(&plain, 0, {14, 1}, &owner, 12);
  EXPECT_EQ(owner.m_nCalls, 1);
  EXPECT_TRUE(bContains(plain.pclGetError()->pszGetDebugInfo(), u"IERURIR=14.1"));
  EXPECT_TRUE(bContains(plain.pclGetError()->pszGetDebugInfo(), u"owner context"));
  // A later error: stamp on the sub-error, no owner context.
  CErrorStatus::AddErrorById(&plain, 0, {14, 2}, &owner, 13);
  EXPECT_EQ(owner.m_nCalls, 1);
  EXPECT_TRUE(bContains(plain.pclGetError()->pclGetSubError(0)->pszGetDebugInfo(), u"IERURIR=14.2"));

  CErrorStatus quiet;
  quiet.SetContextFlag(true);
  CErrorStatus::AddErrorById(&quiet, 0, {14, 1}, &owner, 12);
  CErrorStatus::AddErrorById(&quiet, 0, {14, 2}, &owner, 13);
  // The count is still 1 from the plain status, so neither error on the quiet status reached the
  // owner. The errors themselves are recorded as usual; the flag affects only what is added to
  // them.
  EXPECT_EQ(owner.m_nCalls, 1);
  EXPECT_FALSE(bContains(quiet.pclGetError()->pszGetDebugInfo(), u"IERURIR"));
  EXPECT_FALSE(bContains(quiet.pclGetError()->pclGetSubError(0)->pszGetDebugInfo(), u"IERURIR"));
  EXPECT_EQ(quiet.nGetErrorId(), 12);

  // The flag also has to be honoured by AddError, where the caller supplies a finished error
  // together with an owner.
  CErrorStatus given;
  given.SetContextFlag(true);
  _CXErrorModule74 error;
  error.SetErrorV(12, CMessageArgs());
  given.AddError(0, error, &owner);
  EXPECT_EQ(owner.m_nCalls, 1);
}

TEST_F(ErrorStatus, HostErrorTakesFileItemAndStamp) {
  CErrorStatus status;
  // The host's number 77 ends up in the message text, while the status code is 0 and the level 3.
  // Code and host number must not be confused when reading a status filled this way.
  CErrorStatus::AddHostError(&status, 77, 16, 26, {12, 2}, nullptr, u"CUSTOMER", u"NAME");
  EXPECT_EQ(status.nGetCode(), 0);
  EXPECT_EQ(status.nGetLevel(), 3);
  EXPECT_EQ(Text16(status.pszGetFileName()), u"CUSTOMER");
  EXPECT_EQ(Text16(status.pszGetItemName()), u"NAME");
  EXPECT_TRUE(bContains(status.pclGetError()->pszGetDebugInfo(), u"IERURIR=12.2"));
  EXPECT_TRUE(bContains(status.pclGetError()->pszGetUserMessage(), u"conversion 77"));
  // An empty file name makes the item name drop out too, so the sub-error has no item text
  // although u"IGNORED" was passed.
  CErrorStatus::AddHostError(&status, 78, 1, 2, {12, 3}, nullptr, u"", u"IGNORED");
  ASSERT_EQ(status.pclGetError()->nGetSubErrorCount(), 1);
  EXPECT_EQ(status.pclGetError()->pclGetSubError(0)->pszGetInfoText(EIT_ITEMNAME), nullptr);
}

// An item name means something only together with its file. The table covers both empty and null
// for each argument: a missing file suppresses both texts, a missing item suppresses just the
// item.
TEST_F(ErrorStatus, SetErrorFileAndItemNeedsAFileName) {
  struct {
    const char16_t *pszFile, *pszItem;
    bool bFileSet, bItemSet;
  } cases[] = {
      {u"", u"ITEM", false, false},    {nullptr, u"ITEM", false, false}, {u"F", u"", true, false},
      {u"F", nullptr, true, false},    {u"F", u"ITEM", true, true},
  };
  for (const auto &c : cases) {
    _CXErrorModule74 error;
    SetErrorFileAndItem(c.pszFile, error, c.pszItem);
    // Comparing "is not null" with the expected flag lets a single line check both outcomes, text
    // set and text absent.
    EXPECT_EQ(error.pszGetInfoText(EIT_LOGICALTABLENAME) != nullptr, c.bFileSet);
    EXPECT_EQ(error.pszGetInfoText(EIT_ITEMNAME) != nullptr, c.bItemSet);
  }
  CErrorStatus status;
  CErrorStatus::AddErrorById(&status, 0, {1, 1}, nullptr, 21);
  status.SetFileAndItem(u"ORDERS", u"ID");
  EXPECT_EQ(Text16(status.pszGetFileName()), u"ORDERS");
  EXPECT_EQ(Text16(status.pszGetItemName()), u"ID");
}

// The error moves rather than being copied: afterwards the source answers identifier 0 and level
// 1, yet still code 4. A source that was taken from is therefore not the same as one that was
// reset.
TEST_F(ErrorStatus, TakeFromMovesTheErrorAndLeavesTheSourceCode) {
  CErrorStatus source, target;
  CErrorStatus::AddErrorById(&source, 4, {1, 1}, nullptr, 21);
  target.TakeFrom(source);
  EXPECT_EQ(target.nGetCode(), 4);
  EXPECT_EQ(target.nGetErrorId(), 21);
  EXPECT_EQ(source.nGetLevel(), 1);
  EXPECT_EQ(source.nGetErrorId(), 0);
  EXPECT_EQ(source.nGetCode(), 4);
  // Taking from itself must change nothing. A plain move followed by clearing the source would
  // wipe the very error it had just received.
  target.TakeFrom(target);
  EXPECT_EQ(target.nGetErrorId(), 21);
}

// The report used to be appended to the one built by the last request.
TEST_F(ErrorStatus, EveryReportRequestBuildsTheReportAfresh) {
  CErrorStatus status;
  CErrorStatus::AddErrorById(&status, 0, {1, 1}, nullptr, 21);
  const std::u16string first = Text16(status.pszGetReport());
  ASSERT_NE(first, u"");
  // Asking twice more with no change in between must give the identical text; anything accumulated
  // between requests would make the later strings longer.
  EXPECT_EQ(Text16(status.pszGetReport()), first);
  EXPECT_EQ(Text16(status.pszGetReport()), first);
  // A later error changes the report; the stamp of the first stays once.
  CErrorStatus::AddErrorById(&status, 0, {1, 2}, nullptr, 17);
  const std::u16string second = Text16(status.pszGetReport());
  EXPECT_NE(second, first);
  EXPECT_EQ(Text16(status.pszGetReport()), second);
  // Finds the first stamp, then searches again from one character further on. Finding nothing the
  // second time proves the stamp occurs exactly once, which would fail if an older report were
  // still in front of the new one.
  const size_t nStamp = second.find(u"IERURIR=1.1");
  ASSERT_NE(nStamp, std::u16string::npos);
  EXPECT_EQ(second.find(u"IERURIR=1.1", nStamp + 1), std::u16string::npos);
}

// The status is filled with a main error, a sub-error and a built report before the reset, so that
// leftovers of any of these would show.
TEST_F(ErrorStatus, ResetEmptiesEverything) {
  CErrorStatus status;
  CErrorStatus::AddErrorById(&status, 0, {1, 1}, nullptr, 21);
  CErrorStatus::AddErrorById(&status, 0, {1, 2}, nullptr, 17);
  ASSERT_NE(Text16(status.pszGetReport()), u"");
  status.Reset();
  EXPECT_EQ(status.nGetCode(), -1);
  EXPECT_EQ(status.nGetErrorId(), 0);
  EXPECT_EQ(status.nGetLevel(), 1);
  EXPECT_EQ(status.pclGetError()->nGetSubErrorCount(), 0);
  // After a reset the next error is a first error again.
  CErrorStatus::AddErrorById(&status, 2, {1, 3}, nullptr, 17);
  EXPECT_EQ(status.nGetErrorId(), 17);
  EXPECT_EQ(status.nGetCode(), 2);
}

// These operations act on the current error: the main error while it is alone, the last sub-error
// once there is one. The same call can therefore reach a different error after another one has
// been added.
TEST_F(ErrorStatus, CurrentErrorOperations) {
  CErrorStatus status;
  CErrorStatus::AddErrorById(&status, 0, {1, 1}, nullptr, 21);
  status.SetBaseCode(-104);
  EXPECT_EQ(status.nGetBaseCode(), -104);
  status.AppendDebugInfo(u"tail");
  status.PrependDebugInfo(u"head");
  const std::u16string debug = Text16(status.pclGetError()->pszGetDebugInfo());
  // A search backwards from position 0 can match only at the start, so this checks that "head" and
  // its line break come first, in front of the stamp and the appended tail.
  EXPECT_EQ(debug.rfind(u"head\r\n", 0), 0u);
  EXPECT_NE(debug.find(u"\r\ntail"), std::u16string::npos);
  status.AppendUserText(u"user text");
  EXPECT_TRUE(bContains(status.pclGetError()->pszGetUserMessage(), u"\r\nuser text"));
  // From here on the current error is the new sub-error, so the base code -104 set on the main
  // error is no longer what the status answers.
  CErrorStatus::AddErrorById(&status, 0, {1, 2}, nullptr, 17);
  EXPECT_EQ(status.nGetBaseCode(), 0);  // the sub-error has none
  status.AppendUserText(u"on the sub-error");
  EXPECT_TRUE(bContains(status.pclGetError()->pclGetSubError(0)->pszGetUserMessage(), u"on the sub-error"));
  EXPECT_EQ(status.nSetLevel2(), 2);
  EXPECT_EQ(status.nGetLevel(), 2);

  // Messages go to the current error: in front of its user message, or
  // behind its debugging information.
  CErrorStatus one;
  CErrorStatus::AddErrorById(&one, 0, {1, 1}, nullptr, 21);
  const std::u16string before = Text16(one.pclGetError()->pszGetUserMessage());
  CErrorStatus::PrependMessage(&one, 28541, CMessageArgs(u"FILE", u""));
  const std::u16string after = Text16(one.pclGetError()->pszGetUserMessage());
  // The 2 stands for the characters \r\n between the new message and the old text. The new message
  // must itself be non-empty, hence strictly greater.
  ASSERT_GT(after.size(), before.size() + 2);
  // Cuts off the last before.size() + 2 characters. With 30 characters before and 50 after, the
  // piece starts at 50 - 30 - 2 = 18 and must be the line break followed by the old message.
  EXPECT_EQ(after.substr(after.size() - before.size() - 2), u"\r\n" + before);
  // The identifier of the prepended message also takes index 0 in the message list, in line with
  // its place in the text.
  EXPECT_EQ(one.pclGetError()->nGetMessageAt(0), 28541);
  const size_t nDebug = Text16(one.pclGetError()->pszGetDebugInfo()).size();
  CErrorStatus::AppendDebugMessage(&one, 28541, CMessageArgs(u"FILE", u""));
  EXPECT_GT(Text16(one.pclGetError()->pszGetDebugInfo()).size(), nDebug);
}

// The source is of the derived ODBC class, but the clone is a plain CErrorStatus. Code, error,
// sub-errors and context flag carry over; nobody may cast the clone back to the source's class.
TEST_F(ErrorStatus, CloneIsABaseStatusWithCodeErrorAndContextFlag) {
  CErrorStatusODBC status;
  status.SetContextFlag(true);
  CErrorStatus::AddErrorById(&status, 3, {1, 1}, nullptr, 21);
  CErrorStatus::AddErrorById(&status, 3, {1, 2}, nullptr, 17);
  CErrorStatus *pCopy = status.pclClone(nullptr);
  ASSERT_NE(pCopy, nullptr);
  // The class is polymorphic, so typeid on the dereferenced pointer gives the type of the object
  // itself rather than that of the pointer.
  EXPECT_EQ(typeid(*pCopy), typeid(CErrorStatus));
  EXPECT_EQ(pCopy->nGetCode(), 3);
  EXPECT_EQ(pCopy->nGetErrorId(), 21);
  EXPECT_TRUE(pCopy->bGetContextFlag());
  EXPECT_EQ(pCopy->pclGetError()->nGetSubErrorCount(), 1);
  EXPECT_EQ(status.nGetErrorId(), 21);  // the source keeps its error
  // The caller owns the clone and ends it through DeleteThis.
  pCopy->DeleteThis();

  // With a limit of 0 the very first allocation fails. The clone must answer null instead of
  // throwing, so callers have to check the result.
  platform::testing::FailAllocationsAfter(0);
  EXPECT_EQ(status.pclClone(nullptr), nullptr);
  platform::testing::ResetAllocationFailures();
}

TEST_F(ErrorStatus, CopyFromRecordsThePairInTheCloneMapOnce) {
  // Keys are addresses compared by identity: the map links a source status to its copy, so that a
  // cloning run can find the copy again.
  CHashMap map(7, &CPtrMap::bPointersDiffer, &CPtrMap::HashIdentity);
  CErrorStatus source;
  CErrorStatus::AddErrorById(&source, 1, {1, 1}, nullptr, 21);
  CErrorStatus *pCopy = source.pclClone(&map);
  ASSERT_NE(pCopy, nullptr);
  uintptr_t nValue = 0;
  ASSERT_TRUE(map.bFind(uintptr_t(&source), &nValue, nullptr));
  EXPECT_EQ(nValue, uintptr_t(pCopy));
  // A second copy of the same source does not record it again.
  CErrorStatus second;
  second.CopyFrom(&map, &source);
  // The map still holds one pair although the source was copied twice, and the value found above,
  // the first copy, remains the recorded one. The second status gets its error and code all the
  // same.
  EXPECT_EQ(map.nGetCount(), 1);
  EXPECT_EQ(second.nGetErrorId(), 21);
  EXPECT_EQ(second.nGetCode(), 1);
  pCopy->DeleteThis();

  // A clone whose status cannot be allocated answers null and records nothing.
  CHashMap empty(7, &CPtrMap::bPointersDiffer, &CPtrMap::HashIdentity);
  platform::testing::FailAllocationsAfter(0);
  EXPECT_EQ(source.pclClone(&empty), nullptr);
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(empty.nGetCount(), 0);
}

// The buffer is scratch space: a request that fits keeps it, a larger one replaces it, and a
// failed one leaves none. A pointer from pGetDiagBuffer must be fetched again after each growth.
TEST_F(ErrorStatus, DiagnosticBufferGrowsWithoutKeepingItsContent) {
  CErrorStatusODBC status;
  EXPECT_EQ(status.pGetDiagBuffer(), nullptr);
  EXPECT_EQ(status.nGetDiagCapacity(), 0);
  // Without a buffer, a request for 0 characters is refused, so the capacity stays 0 and the
  // pointer null.
  EXPECT_FALSE(status.bGrowDiagBuffer(0));
  ASSERT_TRUE(status.bGrowDiagBuffer(10));
  EXPECT_EQ(status.nGetDiagCapacity(), 10);
  char16_t *pBuffer = status.pGetDiagBuffer();
  // Capacity 10 means indexes 0 to 10 may be written, 11 characters in all, which leaves room for
  // a terminator behind 10 characters of text.
  for (int i = 0; i <= 10; ++i) pBuffer[i] = u'a';  // n + 1 characters
  // Smaller: buffer and content kept.
  ASSERT_TRUE(status.bGrowDiagBuffer(4));
  EXPECT_EQ(status.pGetDiagBuffer(), pBuffer);
  EXPECT_EQ(status.nGetDiagCapacity(), 10);
  EXPECT_EQ(pBuffer[9], u'a');
  ASSERT_TRUE(status.bGrowDiagBuffer(1000));
  EXPECT_EQ(status.nGetDiagCapacity(), 1000);
  // Writes the extra character at the index equal to the capacity, which must still lie inside the
  // enlarged buffer.
  status.pGetDiagBuffer()[1000] = 0;
  platform::testing::FailAllocationsAfter(0);
  // A failed growth does not fall back to the old 1000 characters: capacity and pointer are both
  // cleared, so the two never disagree.
  EXPECT_FALSE(status.bGrowDiagBuffer(5000));
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(status.nGetDiagCapacity(), 0);
  EXPECT_EQ(status.pGetDiagBuffer(), nullptr);
  // After the failure the status is still usable and can get a new buffer once memory is
  // available.
  ASSERT_TRUE(status.bGrowDiagBuffer(3));
}

TEST_F(ErrorStatus, HostStatusIsCountedAndDestroysItselfOnLastRelease) {
  CHostErrorStatus *pStatus = new CHostErrorStatus;
  EXPECT_EQ(pStatus->nGetRefCount(), 1);
  pStatus->AddRef();
  abi::IHostErrorStatus *pHost = pStatus;
  EXPECT_EQ(pHost->nRelease(), 1);
  // The count goes 1, 2, 1, 0 over this test. At 0 the object is gone, so neither pStatus nor
  // pHost may be used after this line.
  EXPECT_EQ(pHost->nRelease(), 0);  // destroyed (the sanitizer build checks it)
  // A stack status is never destroyed by a release.
  CErrorStatus local;
  // The count goes from 0 to -1 and so never arrives at 0 by a release, which is the value that
  // triggers destruction.
  EXPECT_EQ(local.nRelease(), -1);
}

// A host calls by slot position, so inserting, removing or reordering a virtual method breaks it
// without any compile error. This test pins those positions by reading the table directly.
TEST_F(ErrorStatus, HostTableHasTheSlotsInOrderAndDestroysThroughSlot19) {
  // Called the way a host calls them: by slot number in the table.
  CHostErrorStatus *pStatus = new CHostErrorStatus;
  CErrorStatus::AddErrorById(pStatus, 0, {1, 1}, nullptr, 21);
  pStatus->SetFileAndItem(u"FILE", u"ITEM");
  // The cast to the interface comes first because the table pointer sits at the start of that part
  // of the object; reading it through the derived pointer would be right only if both addresses
  // agree.
  void **ppTable = *reinterpret_cast<void ***>(static_cast<abi::IHostErrorStatus *>(pStatus));
  using IntFn = int32_t (*)(void *);
  using TextFn = const char16_t *(*)(void *);
  using VoidFn = void (*)(void *);
  using ErrorFn = abi::IHostError *(*)(void *);
  // A plain function pointer has no implicit object, so the interface address is passed as the
  // first argument in each call.
  void *pThis = static_cast<abi::IHostErrorStatus *>(pStatus);
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[0])(pThis), 1);
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[1])(pThis), 1);
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[2])(pThis), -1);
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[3])(pThis), -1);
  reinterpret_cast<VoidFn>(ppTable[4])(pThis);
  EXPECT_TRUE(bContains(reinterpret_cast<TextFn>(ppTable[6])(pThis), u"IERURIR=1.1"));
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[7])(pThis), 21);
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[8])(pThis), 0);
  EXPECT_EQ(Text16(reinterpret_cast<TextFn>(ppTable[9])(pThis)), u"FILE");
  EXPECT_EQ(Text16(reinterpret_cast<TextFn>(ppTable[10])(pThis)), u"ITEM");
  EXPECT_EQ(reinterpret_cast<ErrorFn>(ppTable[11])(pThis), pStatus->pclGetError());
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[12])(pThis), 2);
  // These slots give no result to compare. Calling them shows that they return, and the checks
  // that follow show that the status still works afterwards.
  for (int nSlot = 13; nSlot <= 17; ++nSlot) reinterpret_cast<VoidFn>(ppTable[nSlot])(pThis);
  // Slot 19 empties the status, which the code -1 in the next check confirms. The object itself
  // lives on until slot 18 is called.
  reinterpret_cast<VoidFn>(ppTable[19])(pThis);  // Reset
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[8])(pThis), -1);
  // The extra reference keeps the release through slot 5 from being the last one. Without it the
  // object would already be destroyed when slot 18 is called.
  pStatus->AddRef();
  EXPECT_EQ(reinterpret_cast<IntFn>(ppTable[5])(pThis), 1);  // release
  reinterpret_cast<VoidFn>(ppTable[18])(pThis);              // deleting destructor
}

// The out-of-memory error has fixed values: system code 14, and its identifier also stands as its
// first message. Code 0 rather than -1 marks it as a recorded error.
TEST_F(ErrorStatus, OutOfMemoryIsLevel3Identifier25193Code0) {
  CErrorStatus status;
  status.AddOutOfMemory();
  EXPECT_EQ(status.nGetErrorId(), 25193);
  EXPECT_EQ(status.nGetLevel(), 3);
  EXPECT_EQ(status.nGetCode(), 0);
  CXError *pError = status.pclGetError();
  EXPECT_EQ(pError->nGetSystemCode(), 14u);
  ASSERT_GE(pError->nGetMessageCount(), 1);
  EXPECT_EQ(pError->nGetMessageAt(0), 25193);
  // A second failure is a sub-error; the first stays.
  CErrorStatus::AddErrorById(&status, 0, {1, 1}, nullptr, 21);
  EXPECT_EQ(status.nGetErrorId(), 25193);
  // pError was fetched before the second error was added and still reaches the main error, which
  // stays in place when sub-errors are attached.
  EXPECT_EQ(pError->nGetSubErrorCount(), 1);

  // First error wins for the out-of-memory error too.
  CErrorStatus earlier;
  CErrorStatus::AddErrorById(&earlier, 0, {1, 1}, nullptr, 21);
  earlier.AddOutOfMemory();
  EXPECT_EQ(earlier.nGetErrorId(), 21);
  ASSERT_EQ(earlier.pclGetError()->nGetSubErrorCount(), 1);
  EXPECT_EQ(earlier.pclGetError()->pclGetSubError(0)->nGetErrorId(), 25193);
}

// The first call has to record the main error and the second has to deal with a sub-error, both
// with every allocation refused. Identifier, level and code must be right even if texts could not
// be stored.
TEST_F(ErrorStatus, OutOfMemoryNeverThrowsWhenNothingCanBeAllocated) {
  CErrorStatus status;
  platform::testing::FailAllocationsAfter(0);
  EXPECT_NO_THROW(status.AddOutOfMemory());
  EXPECT_NO_THROW(status.AddOutOfMemory());
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(status.nGetErrorId(), 25193);
  EXPECT_EQ(status.nGetLevel(), 3);
  EXPECT_EQ(status.nGetCode(), 0);
}

TEST_F(ErrorStatus, HandOverPutsACountedStatusInTheHostCell) {
  abi::IHostErrorStatus **ppCell = rurir::testing::ppHostErrorCell(0);
  ASSERT_NE(ppCell, nullptr);
  ASSERT_EQ(*ppCell, nullptr);
  {
    // The local status dies at the end of this block, before the cell is read, so the cell must
    // hold an object of its own with the error moved into it.
    CErrorStatus local;
    CErrorStatus::AddErrorById(&local, 0, {5, 4}, nullptr, 14);
    ASSERT_TRUE(HandOverErrorStatus(local, ppCell));
    EXPECT_EQ(local.nGetLevel(), 1);  // moved out
  }
  ASSERT_NE(*ppCell, nullptr);
  // Of the two references, one belongs to the cell and one to the host that reads it. Reading
  // releases one, leaving 1, and discarding the cell releases the other, leaving 0.
  EXPECT_EQ(static_cast<CErrorStatus *>(*ppCell)->nGetRefCount(), 2);
  const TestHostErrorReading reading = rurir::testing::ReadHostErrorCell(0);
  EXPECT_EQ(reading.nInterfaceVersion, 1);
  EXPECT_EQ(reading.nErrorId, 14);
  EXPECT_EQ(reading.nCode, 0);
  EXPECT_EQ(reading.nLevel, 3);
  EXPECT_EQ(reading.nCountAfterRelease, 1);  // the cell's reference remains
  EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=5.4"));
  EXPECT_EQ(rurir::testing::nDiscardHostErrorCell(0), 0);
  EXPECT_EQ(*ppCell, nullptr);

  // Success leaves the cell alone: no hand-over happens at all.
}

TEST_F(ErrorStatus, FailuresInSequenceOnOneCellLeakNothing) {
  abi::IHostErrorStatus **ppCell = rurir::testing::ppHostErrorCell(1);
  for (int i = 0; i < 50; ++i) {
    CErrorStatus local;
    // The loop index serves as the code, so each reading can be tied to its own round: i = 3 must
    // give identifier 21 and code 3, i = 4 identifier 17 and code 4. A status left over from the
    // round before would show.
    CErrorStatus::AddErrorById(&local, i, {1, uint32_t(i)}, nullptr, i % 2 ? 21 : 17);
    // Adds a sub-error, so that each replaced status also has a list to free, not just a single
    // error.
    CErrorStatus::AddErrorById(&local, 0, {1, 99}, nullptr, 13);
    ASSERT_TRUE(HandOverErrorStatus(local, ppCell));
    const TestHostErrorReading reading = rurir::testing::ReadHostErrorCell(1);
    ASSERT_EQ(reading.nErrorId, i % 2 ? 21 : 17);
    ASSERT_EQ(reading.nCode, i);
    ASSERT_EQ(reading.nCountAfterRelease, 1);
  }
  // The sanitizer build reports any status or text left behind.
  EXPECT_EQ(rurir::testing::nDiscardHostErrorCell(1), 0);
}

// Handing over a status with nothing in it would leave the host with a failure it cannot name, so
// the hand-over puts in an error of its own, stamped 201.1.
TEST_F(ErrorStatus, HandOverOfAnEmptyStatusReportsAnInternalError) {
  abi::IHostErrorStatus **ppCell = rurir::testing::ppHostErrorCell(2);
  CErrorStatus local;
  ASSERT_TRUE(HandOverErrorStatus(local, ppCell));
  const TestHostErrorReading reading = rurir::testing::ReadHostErrorCell(2);
  EXPECT_EQ(reading.nErrorId, kEmptyHandOverErrorId);
  EXPECT_EQ(reading.nCode, 0);
  // Level 1 is what an empty status answers, so any other level shows that the host sees a real
  // error.
  EXPECT_NE(reading.nLevel, 1);
  EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=201.1"));
  // The message names the module, not some unrelated failure.
  EXPECT_TRUE(bContains(reading.szUserMessage, u"RURIR"));
  EXPECT_EQ(rurir::testing::nDiscardHostErrorCell(2), 0);
}

TEST_F(ErrorStatus, OutOfMemoryThroughAHandOver) {
  abi::IHostErrorStatus **ppCell = rurir::testing::ppHostErrorCell(3);
  CErrorStatus local;
  local.AddOutOfMemory();
  ASSERT_TRUE(HandOverErrorStatus(local, ppCell));
  const TestHostErrorReading reading = rurir::testing::ReadHostErrorCell(3);
  EXPECT_EQ(reading.nErrorId, 25193);
  EXPECT_EQ(reading.nLevel, 3);
  EXPECT_EQ(reading.nCode, 0);
  // The system code has to survive the move into the cell, beyond the identifier, level and code.
  EXPECT_EQ(reading.nSystemCode, 14);
}

TEST_F(ErrorStatus, HandOverWithoutMemoryReusesTheCellsStatus) {
  abi::IHostErrorStatus **ppCell = rurir::testing::ppHostErrorCell(4);
  {
    CErrorStatus local;
    CErrorStatus::AddErrorById(&local, 0, {1, 1}, nullptr, 21);
    ASSERT_TRUE(HandOverErrorStatus(local, ppCell));
    // Reading releases the reader's reference, so the old status is held by the cell alone when
    // the next failure arrives.
    rurir::testing::ReadHostErrorCell(4);
  }
  abi::IHostErrorStatus *pBefore = *ppCell;
  {
    CErrorStatus local;
    CErrorStatus::AddErrorById(&local, 6, {1, 2}, nullptr, 17);
    platform::testing::FailAllocationsAfter(0);
    // The result is kept in a variable so that allocations work again before the assertion is
    // evaluated and may report.
    const bool bHanded = HandOverErrorStatus(local, ppCell);
    platform::testing::ResetAllocationFailures();
    ASSERT_TRUE(bHanded);
  }
  // The same address with the new identifier and code shows that the existing object was refilled,
  // since no new one could be allocated. Its count has to be raised again for the reader, which
  // the later reading of 1 confirms.
  EXPECT_EQ(*ppCell, pBefore);
  const TestHostErrorReading reading = rurir::testing::ReadHostErrorCell(4);
  EXPECT_EQ(reading.nErrorId, 17);
  EXPECT_EQ(reading.nCode, 6);
  EXPECT_EQ(reading.nCountAfterRelease, 1);
  EXPECT_EQ(rurir::testing::nDiscardHostErrorCell(4), 0);

  // With an empty cell there is nothing to hand over.
  CErrorStatus local;
  CErrorStatus::AddErrorById(&local, 0, {1, 3}, nullptr, 21);
  platform::testing::FailAllocationsAfter(0);
  // Reuse needs an object in the cell, and the cell was just discarded. The answer is false and
  // the cell stays null, so the caller must be ready for a hand-over that does not happen.
  EXPECT_FALSE(HandOverErrorStatus(local, ppCell));
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(*ppCell, nullptr);
}

TEST_F(ErrorStatus, TwoAddErrorsReportTheSecondAsSubErrorOne) {
  _CXErrorModule74 first, second;
  first.SetErrorV(12, CMessageArgs());
  second.SetErrorV(14, CMessageArgs(u"CNX"));
  // The expected texts are taken before the errors are passed on, so they do not depend on what
  // the status does with them.
  const std::u16string firstText = Text16(first.pszGetUserMessage());
  const std::u16string secondText = Text16(second.pszGetUserMessage());
  ASSERT_FALSE(firstText.empty());
  ASSERT_FALSE(secondText.empty());
  CErrorStatus status;
  status.AddError(0, first);
  status.AddError(0, second);
  EXPECT_EQ(status.nGetErrorId(), 12);
  EXPECT_EQ(Text16(status.pclGetError()->pszGetUserMessage()), firstText + u"\r\n" + secondText);
  // The report: the main error, then one numbered sub-error section that
  // holds the second error's message.
  const std::u16string report = Text16(status.pszGetReport());
  const size_t nSection = report.find(u"\r\n----- ");
  // A failed search would give npos, and the offsets below would then be computed from it, so the
  // test has to stop here.
  ASSERT_NE(nSection, std::u16string::npos) << "no sub-error section";
  EXPECT_EQ(report.find(u"\r\n----- ", nSection + 1), std::u16string::npos) << "one sub-error only";
  // The opening marker is 8 characters long: \r\n, five dashes and a space. Skipping it keeps the
  // search for the closing marker from matching inside the opening one.
  const size_t nEnd = report.find(u" -----", nSection + 8);
  ASSERT_NE(nEnd, std::u16string::npos);
  // Takes the text between the two markers. With nSection = 100 and nEnd = 119 it starts at 108
  // and is 119 - 100 - 8 = 11 characters long.
  const std::u16string heading = report.substr(nSection + 8, nEnd - nSection - 8);
  EXPECT_EQ(heading.back(), u'1') << "the sub-error is numbered 1";
  // The search starts behind the heading because the second message also stands earlier, joined to
  // the main error's message, and would be found there even if the section were empty.
  EXPECT_NE(report.find(secondText, nEnd), std::u16string::npos);
  // A third error stands in the list only.
  _CXErrorModule74 third;
  third.SetErrorV(13, CMessageArgs());
  status.AddError(0, third);
  EXPECT_EQ(Text16(status.pclGetError()->pszGetUserMessage()), firstText + u"\r\n" + secondText);
  EXPECT_EQ(status.pclGetError()->nGetSubErrorCount(), 2);
}

// For host errors the flag leaves out the file and item names as well as the stamp and the owner's
// context. Only the error itself is recorded, first and later ones alike.
TEST_F(ErrorStatus, HostErrorWithTheContextFlagTakesNoNamesStampOrContext) {
  CountingOwner owner;
  CErrorStatus status;
  status.SetContextFlag(true);
  CErrorStatus::AddHostError(&status, 77, 16, 26, {12, 2}, &owner, u"CUSTOMER", u"NAME");
  CErrorStatus::AddHostError(&status, 78, 16, 26, {12, 3}, &owner, u"CUSTOMER", u"NAME");
  EXPECT_EQ(owner.m_nCalls, 0);
  EXPECT_EQ(status.nGetErrorId(), 77);
  EXPECT_EQ(status.pszGetFileName(), nullptr);
  EXPECT_EQ(status.pszGetItemName(), nullptr);
  EXPECT_FALSE(bContains(status.pclGetError()->pszGetDebugInfo(), u"IERURIR"));
  ASSERT_EQ(status.pclGetError()->nGetSubErrorCount(), 1);
  CXError *pSub = status.pclGetError()->pclGetSubError(0);
  EXPECT_EQ(pSub->pszGetInfoText(EIT_LOGICALTABLENAME), nullptr);
  EXPECT_FALSE(bContains(pSub->pszGetDebugInfo(), u"IERURIR"));
  // Without the flag the owner is asked once, for the first error only.
  CErrorStatus plain;
  CErrorStatus::AddHostError(&plain, 77, 16, 26, {12, 2}, &owner, u"CUSTOMER", u"NAME");
  CErrorStatus::AddHostError(&plain, 78, 16, 26, {12, 3}, &owner, u"ORDERS", u"ID");
  // The owner was not asked at all by the flagged status, so the total of 1 comes from the first
  // error on the plain one. The second still gets its own names and stamp.
  EXPECT_EQ(owner.m_nCalls, 1);
  EXPECT_EQ(Text16(plain.pclGetError()->pclGetSubError(0)->pszGetInfoText(EIT_LOGICALTABLENAME)),
            u"ORDERS");
  EXPECT_TRUE(bContains(plain.pclGetError()->pclGetSubError(0)->pszGetDebugInfo(), u"IERURIR=12.3"));
}

// A clone failed at each of its allocations in turn (the clone map is full, so
// recording the pair needs memory too): either null, with no pair left in the
// map, or a complete copy whose pair is recorded. The sanitizer build checks
// that a failed clone leaves nothing behind.
TEST_F(ErrorStatus, CloneFailingAtEachAllocationAnswersNullOrACompleteCopy) {
  CErrorStatus source;
  CErrorStatus::AddErrorById(&source, 3, {1, 1}, nullptr, 21);
  CErrorStatus::AddErrorById(&source, 0, {1, 2}, nullptr, 17);
  source.SetFileAndItem(u"FILE", u"ITEM");
  const std::u16string report = Text16(source.pszGetReport());
  bool bCopied = false;
  rurir::testing::nSweepFaults<rurir::testing::ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(7, &CPtrMap::bPointersDiffer, &CPtrMap::HashIdentity);
    // Fills the map to its capacity with small numbers as keys, so that recording the clone's pair
    // forces it to grow. Without this the growth would never be among the failing allocations.
    for (uintptr_t nKey = 1; map.nGetCount() < map.nGetCapacity(); ++nKey)
      ASSERT_TRUE(map.bInsert(nKey, nKey));
    const int nDummies = map.nGetCount();
    // Only the clone runs with failures armed; building the map and checking the result must not
    // use up the failing allocation.
    CErrorStatus *pCopy = run.Armed([&] { return source.pclClone(&map); });
    uintptr_t nValue = 0;
    const bool bRecorded = map.bFind(uintptr_t(&source), &nValue, nullptr);
    if (pCopy == nullptr) {
      EXPECT_FALSE(bRecorded) << "a failed clone left its pair";
      // The count must be back at the number of dummies. A pair left behind would hand a later
      // lookup the address of a copy that does not exist.
      EXPECT_EQ(map.nGetCount(), nDummies);
      return;
    }
    EXPECT_TRUE(bRecorded);
    EXPECT_EQ(nValue, uintptr_t(pCopy));
    EXPECT_EQ(pCopy->nGetCode(), 3);
    EXPECT_EQ(pCopy->nGetErrorId(), 21);
    // The report decides whether the sweep has reached a full copy. The pair, code and identifier
    // are checked for each clone that is not null.
    if (Text16(pCopy->pszGetReport()) == report) bCopied = true;
    run.SetSucceeded(bCopied);
    pCopy->DeleteThis();
  }, 200);
  EXPECT_TRUE(bCopied) << "no clone ever came out complete";
}

// A hand-over failed at each allocation in turn, into a cell that already
// holds a read status: the cell always ends with the failure, counted as the
// host rule says, and nothing leaks (sanitizer build).
TEST_F(ErrorStatus, HandOverFailingAtEachAllocationStillReachesTheCell) {
  abi::IHostErrorStatus **ppCell = rurir::testing::ppHostErrorCell(5);
  {
    CErrorStatus local;
    CErrorStatus::AddErrorById(&local, 0, {1, 1}, nullptr, 13);
    ASSERT_TRUE(HandOverErrorStatus(local, ppCell));
    rurir::testing::ReadHostErrorCell(5);
  }
  rurir::testing::nSweepFaults<rurir::testing::ModuleAllocationFaults>([&](auto &run) {
    // The number of the failing allocation doubles as the error's code, so each run expects a
    // different value and cannot pass on the status left by the run before.
    const int nCode = int(run.nFailAt());
    {
      CErrorStatus local;
      // The error is recorded before failures are armed, so a missing identifier or code can only
      // come from the hand-over.
      CErrorStatus::AddErrorById(&local, nCode, {1, 2}, nullptr, 21);
      const bool bHanded = run.Armed([&] { return HandOverErrorStatus(local, ppCell); });
      ASSERT_TRUE(bHanded);
    }
    const TestHostErrorReading reading = rurir::testing::ReadHostErrorCell(5);
    EXPECT_EQ(reading.nErrorId, 21);
    EXPECT_EQ(reading.nCode, nCode);
    EXPECT_EQ(reading.nCountAfterRelease, 1);
    run.SetSucceeded();
  });
  EXPECT_EQ(rurir::testing::nDiscardHostErrorCell(5), 0);
}

}  // namespace
}  // namespace rurir

namespace rurir {
namespace {

// An empty local status handed over while memory runs out at any point:
// the host reads error 23 or the out-of-memory error, never a half-made
// error without an identifier.
TEST_F(ErrorStatus, AnEmptyHandOverWithoutMemoryStillNamesAnError) {
  abi::IHostErrorStatus **ppCell = rurir::testing::ppHostErrorCell(7);
  {
    CErrorStatus held;
    CErrorStatus::AddErrorById(&held, 0, {1, 1}, nullptr, 21);
    ASSERT_TRUE(HandOverErrorStatus(held, ppCell));
    rurir::testing::ReadHostErrorCell(7);
  }
  // Each round moves the point of failure one allocation further, from the first refused one to,
  // at most, the 40th.
  for (long n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    CErrorStatus local;
    platform::testing::FailAllocationsAfter(n);
    const bool bHanded = HandOverErrorStatus(local, ppCell);
    platform::testing::ResetAllocationFailures();
    ASSERT_TRUE(bHanded);
    const TestHostErrorReading reading = rurir::testing::ReadHostErrorCell(7);
    // Either identifier is right: the error for an empty hand-over needs memory itself, and when
    // that runs out the out-of-memory error takes its place.
    EXPECT_TRUE(reading.nErrorId == kEmptyHandOverErrorId || reading.nErrorId == 25193) << reading.nErrorId;
  }
  EXPECT_EQ(rurir::testing::nDiscardHostErrorCell(7), 0);
}


// What a status reused on success paths asks before each operation: every
// public writer of the status leaves it written, and only a reset makes it
// unwritten again.
TEST_F(ErrorStatus, EveryWriterLeavesTheStatusWrittenUntilItIsReset) {
  CountingOwner owner;
  const struct {
    const char *pszWhat;
    // A std::function can hold both the lambda that captures the owner and those that capture
    // nothing, which lets one table cover them. A new public writer belongs in this table.
    std::function<void(CErrorStatus &)> write;
  } kWriters[] = {
      {"error by identifier", [&](auto &s) { CErrorStatus::AddErrorById(&s, 0, {1, 1}, &owner, 21); }},
      {"error", [](auto &s) {
         _CXErrorModule74 error;
         // This error has debugging text but no identifier, so being written cannot be decided by
         // the identifier alone.
         error.AppendDebugInfo(u"d");
         s.AddError(3, error);
       }},
      {"out of memory", [](auto &s) { s.AddOutOfMemory(); }},
      {"taken from another", [](auto &s) {
         CErrorStatus other;
         CErrorStatus::AddErrorById(&other, 0, {1, 1}, nullptr, 21);
         s.TakeFrom(other);
       }},
      {"copied from another", [](auto &s) {
         CErrorStatus other;
         CErrorStatus::AddErrorById(&other, 0, {1, 1}, nullptr, 21);
         // A null map is allowed: the copy is made and no pair is recorded.
         s.CopyFrom(nullptr, &other);
       }},
      {"prepended message", [](auto &s) { CErrorStatus::PrependMessage(&s, 25193); }},
      {"user text", [](auto &s) { s.AppendUserText(u"u"); }},
      {"debug message", [](auto &s) { CErrorStatus::AppendDebugMessage(&s, 25193); }},
      {"debug info before", [](auto &s) { s.PrependDebugInfo(u"d"); }},
      {"debug info after", [](auto &s) { s.AppendDebugInfo(u"d"); }},
      {"base code", [](auto &s) { s.SetBaseCode(8); }},
      {"file and item", [](auto &s) { s.SetFileAndItem(u"F", u"I"); }},
      {"level 2", [](auto &s) { s.nSetLevel2(); }},
      {"the report asked", [](auto &s) {
         CErrorStatus::AddErrorById(&s, 0, {1, 1}, nullptr, 21);
         s.pszGetReport();
       }},
      {"taken from: the source keeps its code", [](auto &s) {
         CErrorStatus::AddErrorById(&s, 7, {1, 1}, nullptr, 21);
         CErrorStatus into;
         // The error has moved away, but code 7 stays behind. That alone must keep the source from
         // passing as unwritten.
         into.TakeFrom(s);
         EXPECT_EQ(s.nGetCode(), 7);
       }},
      {"host error", [](auto &s) { CErrorStatus::AddHostError(&s, 1, 2, 3, {1, 1}, nullptr, u"F", nullptr); }},
      {"the error through the host slot", [](auto &s) { s.pclGetError()->SetSystemError(14); }},
  };
  for (const auto &w : kWriters) {
    SCOPED_TRACE(w.pszWhat);
    CErrorStatus status;
    // A fresh status must start unwritten, otherwise the checks after the writer would say nothing
    // about the writer.
    EXPECT_TRUE(status.bIsUnwritten());
    w.write(status);
    // Checks the table entry first: if the writer stored nothing, the fault lies in the case and
    // not in bIsUnwritten.
    EXPECT_FALSE(status.bHoldsNothing()) << "the case writes nothing";
    EXPECT_FALSE(status.bIsUnwritten());
    status.Reset();
    EXPECT_TRUE(status.bHoldsNothing());
    // After the reset both questions must agree again, whichever writer ran before, so a reused
    // status is as good as a new one.
    EXPECT_TRUE(status.bIsUnwritten());
  }
}

}  // namespace
}  // namespace rurir
