// Error objects: the definition table, raising with the internal-error stamp,
// messages and debugging lines, the out-of-memory error, information items
// (copy-first updates, counted kinds across modules), sub-errors, copies, the
// report and the host-visible table.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "foundation/ErrorDef.h"
#include "foundation/MessageText.h"
#include "foundation/RefCount.h"
#include "foundation/TString.h"
#include "foundation/XError.h"
#include "foundation/HostBinding.h"
#include "platform/LastError.h"
#include "platform/Memory.h"
#include "support/FaultSweep.h"

namespace rurir {
namespace {

// A null text reads as an empty string here, so a check against u"" accepts both an unset text and
// an empty one.
std::u16string U(const char16_t *p) { return p ? std::u16string(p) : std::u16string(); }
bool Contains(const std::u16string &s, const std::u16string &part) { return s.find(part) != std::u16string::npos; }

// Pins the two process-wide inputs of message loading for each test: no host callback is
// installed, and the language word points at a value of 12. The expected texts below are compared
// word for word, so a callback or language left over from another test would break them.
class XErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostMessageCallback(nullptr);
    // Keeps the global's old pointer, not the value behind it. TearDown must put it back because
    // m_word is a member of the fixture and goes away with it; the global would otherwise point
    // into a destroyed object.
    m_pOldWord = gpnMessageLanguage.load();
    m_word.store(12);
    gpnMessageLanguage.store(&m_word);
  }
  void TearDown() override {
    gpnMessageLanguage.store(m_pOldWord);
    SetHostMessageCallback(nullptr);
    // TearDown also runs after a fatal assertion has left the test body early, so an armed
    // allocation failure cannot carry over into the next test.
    platform::testing::ResetAllocationFailures();
  }
  std::atomic<int32_t> m_word{12};
  std::atomic<int32_t> *m_pOldWord = nullptr;
};

// ---- Definitions -------------------------------------------------------------

const ErrorDefEntry kExpectedDefs[85] = {
    {1, 25624, 1, 3},   {2, 25016, 2, 3},   {4, 25625, 4, 3},   {5, 25017, 5, 3},   {6, 25626, 6, 3},
    {12, 28546, 12, 3}, {34, 28885, 34, 3}, {42, 25524, 42, 3}, {43, 28575, 43, 3}, {44, 25574, 44, 3},
    {45, 25602, 45, 3}, {7, 28432, 7, 3},   {8, 28437, 8, 3},   {9, 28536, 9, 3},   {10, 28537, 10, 3},
    {11, 28538, 11, 3}, {13, 28540, 13, 3}, {14, 28542, 14, 3}, {15, 28541, 15, 3}, {16, 28543, 16, 3},
    {17, 28544, 28544, 3}, {18, 28563, 28563, 3}, {19, 28417, 28417, 3}, {20, 28565, 28565, 3},
    {21, 28576, 21, 2}, {73, 25860, 73, 2}, {22, 28585, 22, 3}, {80, 25878, 80, 3}, {67, 25861, 67, 3},
    {68, 25862, 68, 3}, {69, 25863, 69, 3}, {70, 25864, 70, 3}, {71, 25865, 71, 3}, {72, 25866, 72, 3},
    {23, 28586, 23, 3}, {24, 28587, 24, 3}, {25, 28588, 25, 3}, {26, 28589, 26, 3}, {27, 28590, 27, 3},
    {28, 28591, 28, 3}, {29, 28624, 29, 3}, {30, 28636, 30, 3}, {31, 28839, 31, 3}, {29, 28624, 29, 3},
    {32, 28876, 32, 3}, {33, 28884, 33, 3}, {35, 28910, 35, 3}, {37, 28994, 37, 3}, {38, 25003, 38, 3},
    {39, 25004, 39, 3}, {40, 25008, 40, 3}, {41, 25199, 41, 3}, {46, 25607, 46, 3}, {47, 25609, 47, 3},
    {48, 25613, 48, 3}, {49, 25615, 49, 3}, {52, 25616, 52, 3}, {74, 25868, 74, 3}, {53, 25621, 53, 3},
    {54, 25628, 54, 3}, {55, 25667, 55, 3}, {56, 25681, 56, 3}, {81, 28566, 81, 3}, {58, 25854, 58, 3},
    {59, 25867, 59, 3}, {78, 25575, 78, 3}, {79, 25877, 79, 3}, {50, 28583, 50, 3}, {51, 28584, 51, 3},
    {57, 25833, 57, 3}, {77, 25873, 77, 3}, {82, 25880, 82, 3}, {83, 25881, 83, 3}, {60, 25293, 60, 3},
    {61, 25294, 61, 3}, {62, 25295, 62, 3}, {63, 25296, 63, 3}, {64, 25297, 64, 3}, {65, 25298, 65, 3},
    {66, 25292, 66, 3}, {75, 25871, 75, 3}, {76, 25872, 76, 3}, {740101, 28586, 740101, 3},
    {740201, 28884, 740201, 3}, {740103, 7665, 7665, 2},
};

// Walks the table position by position, so moving an entry fails even when its content is
// unchanged. Each identifier is then looked up through the descriptor, which ties the search to
// the same data.
TEST(ErrorDef, TableIsCompleteInItsOrderAndLookedUpByIdentifier) {
  ASSERT_EQ(gstModuleDescriptor.nDefCount, 85);
  EXPECT_EQ(gstModuleDescriptor.pDefs, gstErrorDef);
  EXPECT_EQ(gstModuleDescriptor.nModuleNumber, 74);
  EXPECT_EQ(U(gstModuleDescriptor.pszModuleFile), u"ru250redoduder2.dll");
  EXPECT_EQ(U(gstModuleDescriptor.pszModuleVersion), u"25.0.25.0");
  for (int i = 0; i < 85; ++i) {
    EXPECT_EQ(gstErrorDef[i].nErrorId, kExpectedDefs[i].nErrorId) << i;
    EXPECT_EQ(gstErrorDef[i].nMessage, kExpectedDefs[i].nMessage) << i;
    EXPECT_EQ(gstErrorDef[i].nReportedCode, kExpectedDefs[i].nReportedCode) << i;
    EXPECT_EQ(gstErrorDef[i].nLevel, kExpectedDefs[i].nLevel) << i;
    // The result is compared by message number and not by address because identifier 29 occurs
    // twice, at positions 40 and 43. The lookup for position 43 returns entry 40, whose message
    // 28624 is the same, so the check holds for both.
    const ErrorDefEntry *p = pFindErrorDef(gstModuleDescriptor, kExpectedDefs[i].nErrorId);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nMessage, kExpectedDefs[i].nMessage);
  }
  EXPECT_EQ(pFindErrorDef(gstModuleDescriptor, 29), &gstErrorDef[40]);  // the first of the two
  EXPECT_EQ(pFindErrorDef(gstModuleDescriptor, 3), nullptr);
  // 25193 is the identifier that SetOutOfMemory stores. It has no table entry, so the lookup must
  // give null even though an error can carry it.
  EXPECT_EQ(pFindErrorDef(gstModuleDescriptor, 25193), nullptr);  // set directly, not defined
}

// ---- Raising -------------------------------------------------------------------

TEST_F(XErrorTest, RaisingTakesMessageCodeAndLevelFromTheDefinition) {
  // The cases differ in where the reported code comes from and in level. 21 and 14 report their
  // own identifier, while 17 and 740103 report their message numbers, 28544 and 7665. 21 and
  // 740103 are level 2, the other two level 3. A raise that simply copied the identifier would
  // pass for 21 and 14 and fail for 17.
  struct Case {
    int32_t nId;
    int32_t nCode;
    int32_t nLevel;
    int32_t nMessage;
  } cases[] = {{21, 21, 2, 28576}, {17, 28544, 3, 28544}, {740103, 7665, 2, 7665}, {14, 14, 3, 28542}};
  for (const Case &c : cases) {
    _CXErrorModule74 error;
    error.SetError(&gstModuleDescriptor, c.nId, u"FICHIER", u"COLONNE");
    EXPECT_EQ(error.nGetErrorId(), c.nId);
    EXPECT_EQ(error.nGetReportedCode(), c.nCode);
    EXPECT_EQ(error.nGetLevel(), c.nLevel);
    ASSERT_EQ(error.nGetMessageCount(), 1);
    EXPECT_EQ(error.nGetMessageAt(0), c.nMessage);
    EXPECT_EQ(U(error.pszGetModuleFile()), u"ru250redoduder2.dll");
    EXPECT_EQ(U(error.pszGetModuleVersion()), u"25.0.25.0");
    // A raise that finds its definition writes no debugging text; the next test shows the line
    // left when the definition is missing.
    EXPECT_EQ(U(error.pszGetDebugInfo()), u"");
  }
  _CXErrorModule74 error;
  error.SetError(&gstModuleDescriptor, 14, u"CNX_SQL");
  EXPECT_EQ(U(error.pszGetUserMessage()), u"Connexion inconnue : CNX_SQL.");
  // Raises again on the same object. The exact comparison shows that the second raise replaces the
  // first text instead of appending to it, and that numbers fill the placeholders as text does.
  error.SetError(&gstModuleDescriptor, 50, 12, 10);
  EXPECT_EQ(U(error.pszGetUserMessage()), u"Indice de colonne 12 hors limites (10 colonnes).");
}

// 999 is not in the table, so there is no message or level to take. The error must still read as
// level 3, so that a mistyped identifier is not mistaken for success. The identifier stays 0 and
// the 999 appears in the debugging text alone.
TEST_F(XErrorTest, UndefinedIdentifierGivesLevelThreeAndADebugLine) {
  _CXErrorModule74 error;
  error.SetError(&gstModuleDescriptor, 999, u"x");
  EXPECT_EQ(error.nGetLevel(), 3);
  EXPECT_EQ(error.nGetErrorId(), 0);
  EXPECT_EQ(U(error.pszGetUserMessage()), u"");
  EXPECT_EQ(U(error.pszGetDebugInfo()),
            u"##(CXError)-Pas de definition d'erreur dans gstErrorDef pour l'identifiant <999>##");
}

TEST_F(XErrorTest, RaisePatternWithItemsAndTheInternalErrorStamp) {
  _CXErrorModule74 error;
  // This form takes no descriptor and receives its arguments packed. Identifier 2 leads to message
  // 25016, whose text shows the first argument, CLIENTS.
  error.SetErrorV(2, CMessageArgs(u"CLIENTS", u"T_CLIENTS"));  // file and table, as raised
  error.nSetInfo(EIT_LOGICALTABLENAME, u"CLIENTS");
  error.nSetInfo(EIT_ITEMNAME, u"NOM");
  // Items are passed as untyped pointers: a text kind receives the characters themselves, a number
  // kind the address of a variable. Reading back with bGetInfo needs a variable of the same width.
  int32_t nId = 2;
  error.nSetInfo(EIT_NATIVECODE, &nId);
  error.AppendInternalErrorStamp(4, 5);
  EXPECT_EQ(U(error.pszGetUserMessage()), u"Aucune requête n'est préparée pour CLIENTS.");
  EXPECT_EQ(U(error.pszGetDebugInfo()), u"IERURIR=4.5\r\nModule=<RURIR>\r\nVersion=<25.0.25.0>");
  // The two numbers become "106.1". The second stamp goes after the first with a line break
  // between them, so the stamps stay in the order in which they were added.
  error.AppendInternalErrorStamp(106, 1);
  EXPECT_EQ(U(error.pszGetDebugInfo()), u"IERURIR=4.5\r\nModule=<RURIR>\r\nVersion=<25.0.25.0>\r\n"
                                        u"IERURIR=106.1\r\nModule=<RURIR>\r\nVersion=<25.0.25.0>");
  int32_t nGot = 0;
  EXPECT_TRUE(error.bGetInfo(EIT_NATIVECODE, &nGot));
  EXPECT_EQ(nGot, 2);
  EXPECT_EQ(U(error.pszGetInfoText(EIT_ITEMNAME)), u"NOM");
}

// Checks that the text and the list of message numbers stay in step. Two appends and one prepend
// give 28576, 28542, 28584 in the list, and the three lines of text follow the same order.
TEST_F(XErrorTest, MessagesAppendAndPrependInTextAndNumbers) {
  _CXErrorModule74 error;
  error.AppendMessage(&gstModuleDescriptor, 28542, u"A");
  error.AppendMessage(&gstModuleDescriptor, 28584, -3);
  error.PrependMessage(&gstModuleDescriptor, 28576, u"F", u"C");
  EXPECT_EQ(U(error.pszGetUserMessage()), u"La valeur suivante de F (colonne C) ne peut pas être obtenue.\r\n"
                                          u"Connexion inconnue : A.\r\nIndice de colonne -3 invalide.");
  ASSERT_EQ(error.nGetMessageCount(), 3);
  EXPECT_EQ(error.nGetMessageAt(0), 28576);
  EXPECT_EQ(error.nGetMessageAt(1), 28542);
  EXPECT_EQ(error.nGetMessageAt(2), 28584);
  // No raise has run on this object, so the module file must have come from the descriptor given
  // to the message calls.
  EXPECT_EQ(U(error.pszGetModuleFile()), u"ru250redoduder2.dll");
}

// The callback is a plain function and cannot carry state, so the length it reports is kept here
// for the test to set.
int32_t gnHostLength = 0;
// Plays a host that does supply a text, but one that formats to nothing: "%0". That separates a
// message that loads empty from one that does not load. The loop stops at nSize so that a small
// buffer is not overrun, and it writes no terminator, leaving the returned length to tell how much
// is valid.
int32_t EmptyingHost(int32_t, char16_t *pBuffer, int32_t nSize) {
  const char16_t *psz = u"%0";
  for (int i = 0; i < 2 && i < nSize; ++i) pBuffer[i] = psz[i];
  return gnHostLength;
}

// The two failures leave different debugging lines: 12345 has no text to load, while 28542 loads
// through the callback and comes out empty. In both cases the user message stays "before", with no
// stray line break added.
TEST_F(XErrorTest, MessagesThatDoNotLoadOrLoadEmptyLeaveADebugLine) {
  _CXErrorModule74 error;
  error.AppendUserText(u"before");
  error.AppendMessage(&gstModuleDescriptor, 12345, u"x");
  EXPECT_EQ(U(error.pszGetUserMessage()), u"before");
  EXPECT_EQ(U(error.pszGetDebugInfo()), u"##(CXError)-Ressource <12345> non chargée##");
  gnHostLength = 2;
  SetHostMessageCallback(&EmptyingHost);
  // Set just before the call because the debugging line for an empty message quotes the last
  // system error; the 87 must turn up in the text below.
  platform::SetLastErrorCode(87);
  error.AppendMessage(&gstModuleDescriptor, 28542, u"x");
  EXPECT_EQ(U(error.pszGetUserMessage()), u"before");
  EXPECT_TRUE(Contains(U(error.pszGetDebugInfo()), u"\r\n##(CXError)-Ressource <28542> vide. LastError = <87>##"));
  error.AppendDebugMessage(&gstModuleDescriptor, -1);  // -1: nothing at all
  // The count of 2 matches the two AppendMessage calls, so a message number is recorded even when
  // its text could not be obtained. Neither the plain user text nor the -1 adds to it.
  EXPECT_EQ(error.nGetMessageCount(), 2);
}

TEST_F(XErrorTest, DebugTextsAndUserTexts) {
  _CXErrorModule74 error;
  error.AppendDebugInfo(u"");
  EXPECT_EQ(U(error.pszGetDebugInfo()), u"");
  error.AppendDebugFormat(u"line %d of %s", 1, u"two");
  error.AppendDebugMessage(&gstModuleDescriptor, 28884, u"SQLExecute");
  EXPECT_EQ(U(error.pszGetDebugInfo()), u"line 1 of two\r\nAppel : SQLExecute");
  error.AppendUserTextIfAny(u"");
  EXPECT_EQ(U(error.pszGetUserMessage()), u"");
  error.AppendUserTextIfAny(u"one");
  error.AppendUserText(u"two");
  EXPECT_EQ(U(error.pszGetUserMessage()), u"one\r\ntwo");
  // Works on the slot and not on a named text, so the same routine serves any text the error owns.
  // The line break is placed between the new text and the old one.
  error.PrependText(error.pDebugInfoSlot(), u"first");
  EXPECT_EQ(U(error.pszGetDebugInfo()), u"first\r\nline 1 of two\r\nAppel : SQLExecute");
}

// ---- Out of memory -------------------------------------------------------------

TEST_F(XErrorTest, OutOfMemoryIsARealErrorEvenWhenNothingCanBeAllocated) {
  _CXErrorModule74 error;
  // Raised first so that SetOutOfMemory has something to replace. One message and a reported code
  // of 0 afterwards show that neither the 28542 nor the 14 of this raise remains.
  error.SetError(&gstModuleDescriptor, 14, u"x");
  error.SetOutOfMemory();
  EXPECT_EQ(error.nGetLevel(), 3);
  EXPECT_EQ(error.nGetErrorId(), 25193);
  EXPECT_EQ(error.nGetReportedCode(), 0);
  ASSERT_EQ(error.nGetMessageCount(), 1);
  EXPECT_EQ(error.nGetMessageAt(0), 25193);
  EXPECT_EQ(U(error.pszGetUserMessage()), u"Mémoire insuffisante.");
  EXPECT_EQ(error.nGetSystemCode(), 14u);
  EXPECT_EQ(U(error.pszGetSystemMessage()), U(platform::pszSystemText(14)));
  EXPECT_FALSE(U(error.pszGetSystemMessage()).empty());

  // Constructed before the failures are armed, so SetOutOfMemory alone runs without memory. With
  // zero allocations allowed it must not throw and must still set level, identifier and system
  // code. The texts are not checked, since storing them may need the memory that is refused.
  _CXErrorModule74 starved;
  platform::testing::FailAllocationsAfter(0);
  EXPECT_NO_THROW(starved.SetOutOfMemory());
  // Allocation is restored before the checks, which keeps their own needs out of the starved part.
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(starved.nGetLevel(), 3);
  EXPECT_EQ(starved.nGetErrorId(), 25193);
  EXPECT_EQ(starved.nGetSystemCode(), 14u);
}

// ---- Information items -----------------------------------------------------------

TEST_F(XErrorTest, ItemsOfEachKind) {
  _CXErrorModule74 error;
  // nSetInfo returns the position of the item, or -1 when it refuses it. Setting a kind that is
  // already present replaces its value in place, so the second call returns 0 again and the count
  // stays 1.
  EXPECT_EQ(error.nSetInfo(EIT_LOGICALTABLENAME, u"first"), 0);
  EXPECT_EQ(error.nSetInfo(EIT_LOGICALTABLENAME, u"second"), 0);
  EXPECT_EQ(error.nGetInfoCount(), 1);
  EXPECT_EQ(U(error.pszGetInfoText(EIT_LOGICALTABLENAME)), u"second");
  int32_t nFixed = 1;
  // Kinds 34, 35, 0 and 46 are refused although the value pointer is good, and a text kind is
  // refused when its value is null. The count afterwards shows that a refusal leaves no half-made
  // item behind.
  EXPECT_EQ(error.nSetInfo(34, &nFixed), -1);
  EXPECT_EQ(error.nSetInfo(35, &nFixed), -1);
  EXPECT_EQ(error.nSetInfo(0, &nFixed), -1);
  EXPECT_EQ(error.nSetInfo(46, &nFixed), -1);
  EXPECT_EQ(error.nSetInfo(EIT_ITEMNAME, nullptr), -1);
  EXPECT_EQ(error.nGetInfoCount(), 1);
  // Too large for 32 bits, so an item cut to 32 bits on the way in or out would be noticed.
  int64_t nRecord = 12345678901LL;
  EXPECT_EQ(error.nSetInfo(EIT_RECNUM, &nRecord), 1);
  int32_t nBase = -42;
  EXPECT_EQ(error.nSetInfo(EIT_BASECODE, &nBase), 2);
  // For this kind the address itself is the value and nothing is read through it. The later
  // GetInfoAt must give back &nMarker, unlike the number kinds, where the content of the variable
  // is stored.
  int nMarker = 0;
  EXPECT_EQ(error.nSetInfo(EIT_POINTER, &nMarker), 3);
  EXPECT_TRUE(error.bHasBaseCode());

  int32_t nKind = -1;
  int64_t n64 = 0;
  // The width written to the last argument depends on the kind of the item: 64 bits for
  // EIT_RECNUM, 32 for EIT_BASECODE, a pointer for EIT_POINTER. The caller has to pass a variable
  // that fits the kind it expects at that position.
  error.GetInfoAt(1, &nKind, &n64);
  EXPECT_EQ(nKind, EIT_RECNUM);
  EXPECT_EQ(n64, 12345678901LL);
  int32_t n32 = 0;
  error.GetInfoAt(2, &nKind, &n32);
  EXPECT_EQ(nKind, EIT_BASECODE);
  EXPECT_EQ(n32, -42);
  void *p = nullptr;
  error.GetInfoAt(3, &nKind, &p);
  EXPECT_EQ(p, &nMarker);
  // Position 9 is past the four items. The kind is set to 0, overwriting the EIT_POINTER left by
  // the previous call, so a caller can use 0 as the sign that there is no item.
  error.GetInfoAt(9, &nKind, &p);
  EXPECT_EQ(nKind, 0);
  int nIndex = -1;
  EXPECT_TRUE(error.bFindInfo(EIT_RECNUM, &nIndex));
  EXPECT_EQ(nIndex, 1);
  EXPECT_FALSE(error.bGetInfo(EIT_ITEMNAME, &p));
  error.ClearInfo();
  EXPECT_EQ(error.nGetInfoCount(), 0);
}

// In these calls the new text may lie inside the very buffer being replaced. Freeing or moving the
// old buffer before copying would read released memory, so the copy has to come first.
TEST_F(XErrorTest, TextUpdatesCopyBeforeFreeing) {
  _CXErrorModule74 error;
  error.nSetInfo(EIT_ITEMNAME, u"abcdefgh");
  error.nSetInfo(EIT_ITEMNAME, error.pszGetInfoText(EIT_ITEMNAME) + 3);  // points into the old value
  EXPECT_EQ(U(error.pszGetInfoText(EIT_ITEMNAME)), u"defgh");

  char16_t *pszSlot = nullptr;
  error.pszSetText(&pszSlot, u"0123456789");
  // The source is the tail of the current value: "0123456789" from offset 4 gives "456789".
  error.pszSetText(&pszSlot, pszSlot + 4);
  EXPECT_EQ(U(pszSlot), u"456789");
  // Offset 3 of "456789" is "789", so appending it gives "456789789". Growing the buffer may move
  // it, which would leave the source pointer stale if the tail were read afterwards.
  error.pszAppendText(&pszSlot, pszSlot + 3);
  EXPECT_EQ(U(pszSlot), u"456789789");
  // Offset 6 of "456789789" is again "789". It goes in front with a line break, although the old
  // text has to shift to make room for it.
  error.PrependText(&pszSlot, pszSlot + 6);
  EXPECT_EQ(U(pszSlot), u"789\r\n456789789");
  char16_t *pszSame = pszSlot;
  EXPECT_EQ(error.pszSetText(&pszSlot, pszSlot), pszSame);  // the very pointer: left alone
  // Shrinking to two characters keeps the beginning, "78", and the result must still be terminated
  // for the comparison to work.
  EXPECT_NE(error.pszReallocText(&pszSlot, 2), nullptr);
  EXPECT_EQ(U(pszSlot), u"78");
  // The slot is a local variable and not one of the error's own texts, so the test must free it
  // itself. The call also nulls the slot.
  error.FreeText(&pszSlot);
  EXPECT_EQ(pszSlot, nullptr);
  error.pszSetText(error.pUserMessageSlot(), u"user");
  error.pszAppendText(error.pUserMessageSlot(), error.pszGetUserMessage());
  EXPECT_EQ(U(error.pszGetUserMessage()), u"useruser");
}

// Reports its deletion through a counter owned by the test, which can still be read once the
// object is gone. A new object starts without a reference: after one AddRef and one item the count
// below reads 2.
class CCounted : public CKVUnknown {
 public:
  explicit CCounted(int *pnDeleted) : m_pnDeleted(pnDeleted) {}
  ~CCounted() override { ++*m_pnDeleted; }

 private:
  int *m_pnDeleted;
};

TEST_F(XErrorTest, DataAccessItemsHoldOneReference) {
  int nDeleted = 0;
  auto *pA = new CCounted(&nDeleted);
  auto *pB = new CCounted(&nDeleted);
  // The test takes its own reference on each object, so both outlive the error and their counts
  // may be read after the item is replaced or destroyed.
  pA->AddRef();
  pB->AddRef();
  {
    _CXErrorModule74 error;
    error.nSetInfo(EIT_DATAACCESS, pA);
    EXPECT_EQ(pA->nGetKVRefCount(), 2);
    error.nSetInfo(EIT_DATAACCESS, pA);  // the same object: no new reference
    EXPECT_EQ(pA->nGetKVRefCount(), 2);
    // Replacing the object takes a reference on pB and gives back the one on pA, so pA falls from
    // 2 to 1, which is the test's own.
    error.nSetInfo(EIT_DATAACCESS, pB);
    EXPECT_EQ(pA->nGetKVRefCount(), 1);
    EXPECT_EQ(pB->nGetKVRefCount(), 2);
  }
  // Destroying the error released the item's reference on pB. One reference is left on each
  // object, and the two releases below delete them.
  EXPECT_EQ(pB->nGetKVRefCount(), 1);
  EXPECT_EQ(nDeleted, 0);
  pA->nRelease();
  pB->nRelease();
  EXPECT_EQ(nDeleted, 2);
}

// A data access item may stay with errors of the same module number and must be dropped between
// different ones. The first block moves from 12 to 74, where dropping has to release the
// reference; the second keeps the number at 74, where the item is carried over.
TEST_F(XErrorTest, MoveFromAnotherModuleReleasesItsDataAccessItems) {
  int nDeleted = 0;
  auto *pObject = new CCounted(&nDeleted);
  {
    CXError foreign;
    foreign.SetModuleNumber(12);
    foreign.nSetInfo(EIT_DATAACCESS, pObject);  // the only reference
    foreign.nSetInfo(EIT_ITEMNAME, u"kept");
    _CXErrorModule74 ours;
    ours.MoveFrom(foreign);
    EXPECT_EQ(nDeleted, 1);  // released, not leaked
    EXPECT_FALSE(ours.bFindInfo(EIT_DATAACCESS, nullptr));
    EXPECT_EQ(U(ours.pszGetInfoText(EIT_ITEMNAME)), u"kept");
    EXPECT_EQ(foreign.nGetInfoCount(), 0);
  }
  // Starts the same-module half with a fresh counter and a fresh object, since the first object
  // was deleted above.
  nDeleted = 0;
  pObject = new CCounted(&nDeleted);
  {
    _CXErrorModule74 same;
    same.nSetInfo(EIT_DATAACCESS, pObject);
    _CXErrorModule74 target;
    target.MoveFrom(same);
    // A move hands the reference over: the count stays 1, because the source gives it up and the
    // target takes no second one.
    EXPECT_EQ(pObject->nGetKVRefCount(), 1);
    EXPECT_TRUE(target.bFindInfo(EIT_DATAACCESS, nullptr));
    CXError other;
    other.SetModuleNumber(12);
    other.CopyFromOther(target);  // not copied into another module's error
    EXPECT_FALSE(other.bFindInfo(EIT_DATAACCESS, nullptr));
    _CXErrorModule74 copy;
    copy.CopyFromOther(target);
    // A copy within the module takes a reference of its own, giving 2. The one deletion expected
    // after the block shows that both were released and the object freed once. pObject must not be
    // used after that point.
    EXPECT_EQ(pObject->nGetKVRefCount(), 2);
  }
  EXPECT_EQ(nDeleted, 1);
}

// Counts references but does not delete itself at zero, so it can live on the stack. It starts at
// 1 for the test; a final value of 1 means that each reference taken by an error was given back.
struct CFakeInterface final : IErrorInfoInterface {
  int nRefs = 1;
  intptr_t QueryInterface(const void *, void **) override { return -1; }
  uint32_t AddRef() override { return static_cast<uint32_t>(++nRefs); }
  uint32_t Release() override { return static_cast<uint32_t>(--nRefs); }
};

TEST_F(XErrorTest, InterfaceItemsUseTheirOwnCounting) {
  CFakeInterface object;
  {
    _CXErrorModule74 error;
    error.nSetInfo(EIT_EXCEPTIONDOTNET, &object);
    EXPECT_EQ(object.nRefs, 2);
    // The copy constructor shares the object and must take a reference for it. Without that, the
    // two destructors would release twice for one AddRef and the count would end at 0.
    _CXErrorModule74 copy(error);
    EXPECT_EQ(object.nRefs, 3);
  }
  EXPECT_EQ(object.nRefs, 1);
}

// ---- Sub-errors and copies -------------------------------------------------------

TEST_F(XErrorTest, OnlyTheFirstSubErrorJoinsTheUserMessage) {
  _CXErrorModule74 main;
  main.SetError(&gstModuleDescriptor, 14, u"ONE");
  _CXErrorModule74 second, third, fourth;
  second.SetError(&gstModuleDescriptor, 14, u"TWO");
  third.SetError(&gstModuleDescriptor, 14, u"THREE");
  fourth.SetError(&gstModuleDescriptor, 14, u"FOUR");
  // As the first sub-error, "TWO" is added to the main user message. The second and third are
  // stored with their own texts but leave the main message alone, even "THREE", which is added
  // without the quiet flag.
  main.AddSubErrorCopy(second);
  main.AddSubError(&third, true, false);
  main.AddSubError(&fourth, false, true);
  EXPECT_EQ(U(main.pszGetUserMessage()), u"Connexion inconnue : ONE.\r\nConnexion inconnue : TWO.");
  ASSERT_EQ(main.nGetSubErrorCount(), 3);
  EXPECT_EQ(U(main.pclGetSubError(1)->pszGetUserMessage()), u"Connexion inconnue : THREE.");
  EXPECT_EQ(main.pclGetSubError(1)->nGetModuleNumber(), 74);
  EXPECT_EQ(third.nGetLevel(), 1);  // moved out
  EXPECT_EQ(U(third.pszGetUserMessage()), u"");
  EXPECT_EQ(second.nGetLevel(), 3);  // copied
  // Positions start at 0, so with three sub-errors 3 is the first one out of range and gives null.
  EXPECT_EQ(main.pclGetSubError(3), nullptr);

  _CXErrorModule74 quiet;
  // The last argument keeps the sub-error's text out of the main message even when it is the first
  // one. The false before it means a copy, so second is still intact.
  quiet.AddSubError(&second, false, true);
  EXPECT_EQ(U(quiet.pszGetUserMessage()), u"");
  quiet.ClearSubErrors();
  EXPECT_EQ(quiet.nGetSubErrorCount(), 0);

  _CXErrorModule74 copy;
  // Copying rebuilds the list of sub-errors. If each were added in the normal way, the first would
  // join its text to a message that already contains it, and "TWO" would appear twice.
  copy.CopyFromOther(main);
  EXPECT_EQ(copy.nGetSubErrorCount(), 3);
  EXPECT_EQ(U(copy.pszGetUserMessage()), U(main.pszGetUserMessage()));  // quiet copies add nothing
}

TEST_F(XErrorTest, SubErrorThatCannotBeAddedLeavesBothErrorsAsTheyWere) {
  // Every allocation of the addition fails in turn: the main error keeps its
  // own texts, and a moved source is either taken whole or left untouched.
  for (bool bMove : {false, true}) {
    SCOPED_TRACE(bMove ? "moved" : "copied");
    rurir::testing::nSweepFaults<rurir::testing::ModuleAllocationFaults>([&](auto &run) {
      _CXErrorModule74 main;
      main.SetError(&gstModuleDescriptor, 14, u"ONE");
      _CXErrorModule74 source;
      source.SetError(&gstModuleDescriptor, 14, u"TWO");
      source.nSetInfo(EIT_ITEMNAME, u"COL");
      // Preparing the errors stays outside the armed part, so a failure can strike the addition
      // alone. The quiet flag keeps main's message at "ONE" on success too, which lets the same
      // text check serve both outcomes.
      run.Armed([&] { main.AddSubError(&source, bMove, true); });
      EXPECT_EQ(main.nGetErrorId(), 14);
      EXPECT_EQ(U(main.pszGetUserMessage()), u"Connexion inconnue : ONE.");
      ASSERT_LE(main.nGetSubErrorCount(), 1);
      // No sub-error means that the addition failed. The source must then still have its
      // identifier, text and item, also when it was to be moved; a move that emptied it before
      // success was certain would lose the error.
      if (main.nGetSubErrorCount() == 0) {
        EXPECT_EQ(source.nGetErrorId(), 14);
        EXPECT_EQ(U(source.pszGetUserMessage()), u"Connexion inconnue : TWO.");
        EXPECT_EQ(U(source.pszGetInfoText(EIT_ITEMNAME)), u"COL");
      } else {
        EXPECT_EQ(main.pclGetSubError(0)->nGetErrorId(), 14);
        // On success a moved source is back at level 1, the reset state, while a copied one keeps
        // the level 3 of its raise.
        EXPECT_EQ(source.nGetLevel(), bMove ? 1 : 3);
        run.SetSucceeded();
      }
    });
  }
}

// Setting level 1 acts as a reset, but from another level. The debugging text written while the
// level is already 1 survives the first call; after a detour through level 3 the same call clears
// it.
TEST_F(XErrorTest, LevelOneResetsOnlyAnErrorThatIsNotReset) {
  _CXErrorModule74 error;
  error.AppendDebugInfo(u"kept");
  EXPECT_EQ(error.nSetLevel(1), 1);  // already level 1: nothing is reset
  EXPECT_EQ(U(error.pszGetDebugInfo()), u"kept");
  error.nSetLevel(3);
  error.nSetLevel(1);
  EXPECT_EQ(U(error.pszGetDebugInfo()), u"");
  EXPECT_EQ(U(error.pszGetModuleFile()), u"");
  // Fatal on purpose: SetFromHost below is expected to do nothing, which holds while no service is
  // installed.
  ASSERT_EQ(gpHostMainService, nullptr);
  error.AppendUserText(u"mine");
  error.SetFromHost(1, 2, 3);  // no host main service: nothing changes
  EXPECT_EQ(U(error.pszGetUserMessage()), u"mine");
  EXPECT_EQ(error.nGetLevel(), 1);
}

TEST_F(XErrorTest, CopiesAndModuleNumbers) {
  _CXErrorModule74 error;
  error.SetError(&gstModuleDescriptor, 21, u"F", u"C");
  error.SetSecondaryCode(9);
  error.SetContext(u"ctx", 1);
  // Copying into the plain base class carries the content over but not the module number, which
  // reads 0 there. The copy made as _CXErrorModule74 further down has 74.
  CXError plain(error);
  EXPECT_EQ(plain.nGetModuleNumber(), 0);
  EXPECT_EQ(plain.nGetErrorId(), 21);
  EXPECT_EQ(plain.nGetSecondaryCode(), 9);
  EXPECT_EQ(U(plain.pszGetUserMessage()), U(error.pszGetUserMessage()));
  EXPECT_EQ(U(plain.pszGetContext()), u"ctx");
  _CXErrorModule74 copy(error);
  EXPECT_EQ(copy.nGetModuleNumber(), 74);
  EXPECT_EQ(copy.nGetMessageAt(0), 28576);
  try {
    // Throwing makes another copy, and the handler sees it through the base class. Identifier and
    // module number must survive both steps.
    throw copy;
  } catch (const CXError &caught) {
    EXPECT_EQ(caught.nGetErrorId(), 21);
    EXPECT_EQ(caught.nGetModuleNumber(), 74);
  }
  EXPECT_EQ(error.nSetLevel(2), 2);
  EXPECT_EQ(error.nGetLevel(), 2);
  error.nSetLevel(1);
  EXPECT_EQ(error.nGetErrorId(), 0);
  EXPECT_EQ(U(error.pszGetUserMessage()), u"");
  EXPECT_EQ(error.nGetMessageCount(), 0);
}

TEST_F(XErrorTest, SystemPart) {
  _CXErrorModule74 error;
  error.SetSystemError(2);
  EXPECT_EQ(error.nGetSystemCode(), 2u);
  EXPECT_EQ(U(error.pszGetSystemMessage()), U(platform::pszSystemText(2)));
  // Code 0 also clears the message, so the text of the earlier code 2 cannot remain beside it.
  error.SetSystemError(0);
  EXPECT_EQ(U(error.pszGetSystemMessage()), u"");
  // A code without a text is still stored; the message is empty instead of keeping an older one.
  error.SetSystemError(99999);  // no text for it
  EXPECT_EQ(error.nGetSystemCode(), 99999u);
  EXPECT_EQ(U(error.pszGetSystemMessage()), u"");
  error.SetSystemMessage(5, u"own");
  EXPECT_EQ(U(error.pszGetSystemMessage()), u"own");
}

// ---- Report --------------------------------------------------------------------------

TEST_F(XErrorTest, ReportOfAResetError) {
  _CXErrorModule74 error;
  CTString report;
  // For a reset error this selection leaves the empty sections out, yet the identifier and level
  // lines appear even with nothing raised. The 0xFFF selection below prints the empty sections
  // too. Both comparisons are exact, so the second report replaces the content of the string.
  error.GetReport(report, kReportStatus);
  EXPECT_EQ(U(report.pszGet()), u"Identifiant de l'erreur : 0\r\nNiveau : aucune erreur");
  error.GetReport(report, 0xFFF);
  EXPECT_EQ(U(report.pszGet()),
            u"Contexte :\r\nMessage : aucun\r\nIdentifiant de l'erreur : 0\r\nNiveau : aucune erreur\r\n"
            u"Code secondaire : 0\r\nCode système : aucun\r\nMessage système : aucun\r\nModule : aucun\r\n"
            u"Code renvoyé : aucun\r\nInformations de débogage : aucune\r\nInformations : aucune");
}

TEST_F(XErrorTest, ReportSectionsOfARaisedError) {
  _CXErrorModule74 error;
  error.SetError(&gstModuleDescriptor, 7, u"CLIENTS", u"T");
  // 0xFFFF makes the report leave the line number out: the position reads "PROC (init)". With 12,
  // set near the end of the test, it reads "PROC, ligne 12".
  error.SetPosition(u"PROC", 0xFFFF, 0, u"init");
  error.SetContext(u"ouverture", 2);
  error.nSetInfo(EIT_LOGICALTABLENAME, u"CLIENTS");
  error.nSetInfo(EIT_ITEMNAME, u"");  // an empty value writes no line
  int32_t nCode = 7;
  error.nSetInfo(EIT_NATIVECODE, &nCode);
  int64_t nRecord = 12345678901LL;
  error.nSetInfo(EIT_RECNUM, &nRecord);
  error.SetSystemError(5);
  error.AppendInternalErrorStamp(3, 3);
  _CXErrorModule74 sub;
  sub.SetError(&gstModuleDescriptor, 14, u"B");
  error.AddSubErrorCopy(sub);

  CTString report;
  error.GetReport(report, kReportStatus);
  std::u16string got = U(report.pszGet());
  EXPECT_TRUE(Contains(got, u"Contexte :\r\nPosition : PROC (init)\r\nContexte : ouverture (2)\r\nMessage :\r\n"));
  EXPECT_TRUE(Contains(got, u"Identifiant de l'erreur : 7\r\nNiveau : erreur\r\nCode système : 5\r\nMessage système :\r\n"));
  EXPECT_TRUE(Contains(got, u"Module : ru250redoduder2.dll (70F250052  - 25.0.25.0)\r\nCode renvoyé : 7\r\n"));
  // Items are listed in the order in which they were set. EIT_ITEMNAME was set between the first
  // two with an empty value and leaves no gap.
  EXPECT_TRUE(Contains(got, u"Informations :\r\nEIT_LOGICALTABLENAME : <CLIENTS>\r\nEIT_NATIVECODE : <7>\r\n"
                            u"EIT_RECNUM : <12345678901>"));
  EXPECT_FALSE(Contains(got, u"EIT_ITEMNAME"));
  EXPECT_FALSE(Contains(got, u"Code secondaire"));  // 0 and empty sections omitted
  EXPECT_TRUE(Contains(got, u"\r\n\r\n----- Sous-erreur 1 -----\r\n\r\nMessage :\r\nConnexion inconnue : B.\r\n"
                            u"Identifiant de l'erreur : 14\r\n"));

  // The second line comes from the sub-error, whose message was joined when it was added, so it
  // shows up although no sub-error section is requested. The label flag removes the "Message :"
  // heading.
  error.GetReport(report, kReportUserMessage | kReportNoUserMessageLabel);
  EXPECT_EQ(U(report.pszGet()), u"Il n'y a pas d'enregistrement en cours (CLIENTS).\r\nConnexion inconnue : B.");
  error.SetPosition(u"PROC", 12, 0, nullptr);
  error.GetReport(report, kReportContext | kReportOmitEmpty);
  EXPECT_EQ(U(report.pszGet()), u"Contexte :\r\nPosition : PROC, ligne 12\r\nContexte : ouverture (2)");
}

TEST_F(XErrorTest, ReportOfSubErrorsFramesEachOwnReport) {
  _CXErrorModule74 error;
  error.SetError(&gstModuleDescriptor, 14, u"A");
  _CXErrorModule74 sub;
  sub.SetError(&gstModuleDescriptor, 29);
  error.AddSubErrorCopy(sub);
  error.AddSubErrorCopy(sub);
  CTString report;
  // The chosen sections also apply inside each sub-error frame, which is why both frames hold a
  // message and an identifier and nothing else. The same sub-error is added twice: its message
  // joins the main one once, yet it gets two numbered frames.
  error.GetReport(report, kReportUserMessage | kReportIdentifier | kReportSubErrors | kReportOmitEmpty);
  const char16_t *pszSub = u"Message :\r\nUn blocage nécessite une transaction active.\r\nIdentifiant de l'erreur : 29";
  EXPECT_EQ(U(report.pszGet()),
            u"Message :\r\nConnexion inconnue : A.\r\nUn blocage nécessite une transaction active.\r\n"
            u"Identifiant de l'erreur : 14\r\n"
            u"\r\n----- Sous-erreur 1 -----\r\n\r\n" + U(pszSub) + u"\r\n"
            u"\r\n----- Sous-erreur 2 -----\r\n\r\n" + U(pszSub) + u"\r\n");
}

TEST_F(XErrorTest, ReportLevelLabels) {
  // The label is not read off the low digits: 0x10003 ends in 3 and 0x20001 in 1, yet both are
  // warnings. A level without a label of its own, such as 77, is printed as a number.
  struct Case {
    int32_t nLevel;
    const char16_t *psz;
  } cases[] = {{2, u"Niveau : avertissement"}, {3, u"Niveau : erreur"},
               {0x40000004, u"Niveau : erreur"}, {0x40000008, u"Niveau : erreur"},
               {0x10003, u"Niveau : avertissement"}, {0x20001, u"Niveau : avertissement"},
               {77, u"Niveau : 77"}};
  for (const Case &c : cases) {
    _CXErrorModule74 error;
    error.nSetLevel(c.nLevel);
    CTString report;
    error.GetReport(report, kReportLevel);
    EXPECT_EQ(U(report.pszGet()), c.psz) << c.nLevel;
  }
}

// ---- Host-visible table --------------------------------------------------------------

TEST_F(XErrorTest, HostTableAndHeadReachTheSameError) {
  auto *pError = new _CXErrorModule74();
  abi::IHostError *pHost = pError;
  // The interface pointer and the object must share one address, and the head reached through the
  // interface must be the one that Head() returns. The host works on the error through these two
  // paths, so a change in base class order or layout shows up here.
  EXPECT_EQ(static_cast<void *>(pHost), static_cast<void *>(pError));
  abi::HostErrorHead *pHead = abi::pHostErrorHead(pHost);
  EXPECT_EQ(static_cast<void *>(pHead), static_cast<void *>(&pError->Head()));
  EXPECT_EQ(pHead->nLevel, 1);
  EXPECT_EQ(pHead->nModuleNumber, 74);
  pHost->pszSetText(&pHead->pszUserMessage, u"from the host");
  // Written straight into the head, past the setters. The getters must see it, so they cannot rely
  // on a value kept elsewhere.
  pHead->nLevel = 3;
  pHead->nErrorId = 5;
  EXPECT_EQ(U(pError->pszGetUserMessage()), u"from the host");
  EXPECT_EQ(pError->nGetLevel(), 3);
  _CXErrorModule74 other;
  other.SetError(&gstModuleDescriptor, 14, u"X");
  pHost->AddSubError(&other, 0, 0);
  EXPECT_EQ(pError->nGetSubErrorCount(), 1);
  pHost->ClearSubErrors();
  EXPECT_EQ(pError->nGetSubErrorCount(), 0);
  pHost->CopyFrom(static_cast<abi::IHostError *>(&other));
  EXPECT_EQ(pError->nGetErrorId(), 14);
  // No reference was taken before this point, so two AddRef calls need two releases, which return
  // 1 and 0. The error must be on the heap for this, and pError, pHost and pHead are all invalid
  // after the second.
  pError->AddRef();
  pError->AddRef();
  EXPECT_EQ(pHost->nRelease(), 1);
  EXPECT_EQ(pHost->nRelease(), 0);  // deleted (ASan checks the rest)

  // No reference is taken on this one and nothing deletes it afterwards, so Destroy has to free it
  // through the interface.
  auto *pDestroyed = new CXError();
  static_cast<abi::IHostError *>(pDestroyed)->Destroy();
}


// ---- The written mark ------------------------------------------------------------

// A host main service that fills the head itself, past the module's setters.
struct CHeadFillingService final : abi::IHostMainService {
  int nGetVersion() override { return 1; }
  void FillError(abi::IHostError *pError, uintptr_t v1, uintptr_t, uintptr_t) override {
    abi::pHostErrorHead(pError)->nErrorId = int32_t(v1);
  }
};

// A status reused on success paths asks the mark instead of every field: a
// writer that left it unset would carry one operation's error into the next.
TEST_F(XErrorTest, EveryWriterMarksTheErrorAndOnlyResetClearsIt) {
  CHeadFillingService service;
  int32_t nNumber = 7;
  // Some rows have no setter to rely on. In "head written through" nothing runs after the
  // assignment, so handing out the head must itself set the mark; the same goes for a slot. "raise
  // undefined" uses 3, which has no definition, and must mark the error all the same.
  const struct {
    const char *pszWhat;
    std::function<void(_CXErrorModule74 &)> write;
  } kWriters[] = {
      {"raise", [](auto &e) { e.SetError(gstModuleDescriptor, 21); }},
      {"raise undefined", [](auto &e) { e.SetErrorV(3, CMessageArgs()); }},
      {"out of memory", [](auto &e) { e.SetOutOfMemory(); }},
      {"level", [](auto &e) { e.nSetLevel(3); }},
      {"append message", [](auto &e) { e.AppendMessage(gstModuleDescriptor, 25193); }},
      {"prepend message", [](auto &e) { e.PrependMessage(gstModuleDescriptor, 25193); }},
      {"user text", [](auto &e) { e.AppendUserText(u"u"); }},
      {"user text if any", [](auto &e) { e.AppendUserTextIfAny(u"u"); }},
      {"debug message", [](auto &e) { e.AppendDebugMessage(gstModuleDescriptor, 25193); }},
      {"debug format", [](auto &e) { e.AppendDebugFormat(u"%d", 1); }},
      {"debug info", [](auto &e) { e.AppendDebugInfo(u"d"); }},
      {"stamp", [](auto &e) { e.AppendInternalErrorStamp(1, 2); }},
      {"prepend text", [](auto &e) { e.PrependText(e.pDebugInfoSlot(), u"p"); }},
      {"component", [](auto &e) { e.SetComponent(gstModuleDescriptor, true); }},
      {"system error", [](auto &e) { e.SetSystemError(14); }},
      {"system message", [](auto &e) { e.SetSystemMessage(5, u"s"); }},
      {"reported code", [](auto &e) { e.SetReportedCode(4); }},
      {"secondary code", [](auto &e) { e.SetSecondaryCode(4); }},
      {"context", [](auto &e) { e.SetContext(u"c", 1); }},
      {"position", [](auto &e) { e.SetPosition(u"p", 3, 0, nullptr); }},
      {"text item", [](auto &e) { e.nSetInfo(EIT_ITEMNAME, u"i"); }},
      {"number item", [&](auto &e) { e.nSetInfo(EIT_BASECODE, &nNumber); }},
      {"sub-error", [](auto &e) {
         // The sub-error is destroyed when the lambda returns, before the checks run, so the error
         // must own what it keeps of it.
         _CXErrorModule74 sub;
         sub.AppendUserText(u"s");
         e.AddSubError(&sub, false, false);
       }},
      {"sub-error moved", [](auto &e) {
         _CXErrorModule74 sub;
         sub.AppendUserText(u"s");
         e.AddSubError(&sub, true, true);
       }},
      {"copy", [](auto &e) {
         _CXErrorModule74 other;
         other.SetError(gstModuleDescriptor, 21);
         e.CopyFromOther(other);
       }},
      {"move", [](auto &e) {
         _CXErrorModule74 other;
         other.SetError(gstModuleDescriptor, 21);
         e.MoveFrom(other);
         // The source of a move is empty afterwards and must lose its mark as well, or it would
         // look used when taken up again.
         EXPECT_TRUE(other.bIsUnwritten());
       }},
      {"host table: set text", [](auto &e) {
         static_cast<abi::IHostError &>(e).pszSetText(&e.Head().pszContext, u"t");
       }},
      {"host table: sub-error", [](auto &e) {
         // This sub-error holds nothing. Adding it still counts as writing, because the main error
         // now has an entry.
         _CXErrorModule74 sub;
         static_cast<abi::IHostError &>(e).AddSubError(&sub, 0, 1);
       }},
      {"host table: copy", [](auto &e) {
         _CXErrorModule74 other;
         other.AppendDebugInfo(u"d");
         static_cast<abi::IHostError &>(e).CopyFrom(&other);
       }},
      {"head written through", [](auto &e) { e.Head().nSystemCode = 9; }},
      {"slot written through", [](auto &e) { e.pszDupText(e.pUserMessageSlot(), u"u"); }},
      {"host service fills the head", [&](auto &e) {
         // The service is a local of the test, so the global pointer must be restored before the
         // test ends. The level test above also requires it to be null.
         abi::IHostMainService *pOld = gpHostMainService;
         gpHostMainService = &service;
         e.SetFromHost(42, 0, 0);
         gpHostMainService = pOld;
       }},
  };
  for (const auto &w : kWriters) {
    SCOPED_TRACE(w.pszWhat);
    _CXErrorModule74 error;
    EXPECT_TRUE(error.bIsUnwritten());
    w.write(error);
    // Tests the row itself: if the writer left the error without content, the check of the mark
    // below would prove nothing.
    EXPECT_FALSE(error.bHoldsNothing()) << "the case writes nothing";
    EXPECT_FALSE(error.bIsUnwritten());
    error.Reset();
    EXPECT_TRUE(error.bHoldsNothing());
    EXPECT_TRUE(error.bIsUnwritten());
  }
  // Made by copy from one that holds something: written.
  _CXErrorModule74 raised;
  raised.SetError(gstModuleDescriptor, 21);
  const _CXErrorModule74 copy(raised);
  EXPECT_FALSE(copy.bIsUnwritten());
  // The constructor that takes a module number and a source error must carry the mark over too,
  // not just the plain copy constructor.
  const CXError sub(74, raised, true);
  EXPECT_FALSE(sub.bIsUnwritten());
}

}  // namespace
}  // namespace rurir
