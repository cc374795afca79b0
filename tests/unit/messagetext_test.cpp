// Message texts: the three packed blocks by language, the unpacker on blocks
// made by our own packer (escapes, cut buffers, bad texts), the host callback,
// the typed-argument formatter and CommandeComposante (also through the export).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MessageText.h"
#include "foundation/TString.h"
#include "foundation/HostBinding.h"
#include "host/ModuleEntry.h"
#include "platform/Memory.h"
#include "rurir_messages.h"
#include "support/TestHost.h"

#define MSGPACK_NO_MAIN
#include "tools/msgpack/msgpack.cpp"

namespace rurir {
namespace {

// Null becomes an empty string, since building a std::u16string from a null pointer is undefined.
// The copy stops at the first zero, so U(buffer) also shows where the module put its terminator.
std::u16string U(const char16_t *p) { return p ? std::u16string(p) : std::u16string(); }

// Points the module's language word at a word of the test's own.
class LanguageScope {
 public:
  // The word gets its value before its address is published, so a reader that follows the global
  // pointer finds n and not the initial 0.
  explicit LanguageScope(int32_t n) : m_pOld(gpnMessageLanguage.load()) {
    m_word.store(n);
    gpnMessageLanguage.store(&m_word);
  }
  // Puts the old pointer back before m_word goes away; otherwise the global would point into a
  // dead stack object.
  ~LanguageScope() { gpnMessageLanguage.store(m_pOld); }

 private:
  std::atomic<int32_t> m_word{0};
  std::atomic<int32_t> *m_pOld;
};

// The host callback is global to the process, so it is cleared on both sides of a test: a callback
// left behind would answer in place of the blocks in the next one.
class MessageTextTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHostMessageCallback(nullptr); }
  void TearDown() override {
    SetHostMessageCallback(nullptr);
    platform::testing::ResetAllocationFailures();
  }
};

// The text is cut by the returned length and not by its terminator, and the '#' filling makes a
// length that is too long visible in a comparison. A negative answer becomes 0 before the cast to
// size_t. Use it only where the answer cannot exceed nSize, because the answer is taken as the
// number of characters to read from the buffer.
std::u16string Text(int32_t nMessage, int32_t nSize = 512) {
  std::vector<char16_t> buffer(static_cast<size_t>(nSize), u'#');
  int32_t n = nGetMessageText(nMessage, buffer.data(), nSize);
  return std::u16string(buffer.data(), static_cast<size_t>(n < 0 ? 0 : n));
}

// Reads numbers separated by white space. A token that starts with '#' makes the rest of its line
// a comment, so "25193 # memory" yields 25193 alone.
std::vector<int> RequiredNumbers() {
  std::ifstream in(std::string(RURIR_TEST_SOURCE_DIR) + "/../foundation/messages/numbers.txt");
  std::vector<int> numbers;
  std::string tok;
  while (in >> tok) {
    if (tok[0] == '#') {
      // tok serves as scratch space here; the next read in the loop condition overwrites it.
      std::getline(in, tok);
      continue;
    }
    numbers.push_back(std::stoi(tok));
  }
  return numbers;
}

// Counts places, not distinct numbers: "%1 and %2!d!" gives 2 and "%1%1" also gives 2. The bound
// is written as i + 1 < size because size() - 1 would wrap round on an empty text.
int CountInserts(const std::u16string &s) {
  int n = 0;
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == u'%' && s[i + 1] >= u'1' && s[i + 1] <= u'9') ++n;
  return n;
}

TEST_F(MessageTextTest, LanguageComesFromTheBuildTagAtLoad) {
  // The tag letter picks the language number. The call without an argument uses the tag of the
  // build, and the module's own word must hold that same number, 12.
  EXPECT_EQ(nLanguageFromBuildTag(u'A'), 9);
  EXPECT_EQ(nLanguageFromBuildTag(u'C'), 4);
  EXPECT_EQ(nLanguageFromBuildTag(u'E'), 10);
  EXPECT_EQ(nLanguageFromBuildTag(u'F'), 12);
  EXPECT_EQ(nLanguageFromBuildTag(), 12);
  EXPECT_EQ(gnMessageLanguage.load(), 12);
  EXPECT_EQ(Text(25193), u"Mémoire insuffisante.");  // no host: the French block
}

// Languages 12 and 10 have texts of their own here. 4, 11 and 0 must give the same English text as
// 9, so a language number without a block still gets a message.
TEST_F(MessageTextTest, EachLanguageReadsItsBlock) {
  struct Case {
    int32_t nLanguage;
    const char16_t *pszExpected;
  } cases[] = {
      {12, u"Mémoire insuffisante."}, {10, u"Memoria insuficiente."}, {9, u"Not enough memory."},
      {4, u"Not enough memory."},     {11, u"Not enough memory."},    {0, u"Not enough memory."},
  };
  for (const Case &c : cases) {
    LanguageScope language(c.nLanguage);
    EXPECT_EQ(Text(25193), c.pszExpected) << c.nLanguage;
  }
}

TEST_F(MessageTextTest, EveryRequiredNumberStandsInEveryBlockWithTheSameInserts) {
  std::vector<int> numbers = RequiredNumbers();
  // A numbers file that cannot be opened gives an empty list, and the loop below would then pass
  // without checking a single message.
  ASSERT_GT(numbers.size(), 140u);
  for (int n : numbers) {
    int nInserts = -1;
    for (int32_t nLanguage : {10, 9, 12}) {
      LanguageScope language(nLanguage);
      std::u16string text = Text(n);
      EXPECT_FALSE(text.empty()) << n << " in language " << nLanguage;
      EXPECT_EQ(nGetMessageAttribute(n), 0) << n;
      // -1 means that no count has been taken yet. The first language, 10, sets the reference and
      // the other two are compared with it, so a translation that drops or adds an insert fails.
      if (nInserts < 0) nInserts = CountInserts(text);
      EXPECT_EQ(CountInserts(text), nInserts) << n << " in language " << nLanguage;
    }
  }
}

// Gives the largest insert number, or 0 for a text without inserts. Up to two digits are read: "%2
// of %13" gives 2, then 1 * 10 + 3 = 13, and answers 13.
int HighestInsert(const std::u16string &s) {
  int nHighest = 0;
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == u'%' && s[i + 1] >= u'1' && s[i + 1] <= u'9') {
      int n = s[i + 1] - u'0';
      // The loop only guarantees that i + 1 is inside the text, so the second digit needs its own
      // bound check; a text may end in "%1".
      if (i + 2 < s.size() && s[i + 2] >= u'0' && s[i + 2] <= u'9') n = n * 10 + (s[i + 2] - u'0');
      if (n > nHighest) nHighest = n;
    }
  return nHighest;
}

TEST_F(MessageTextTest, MessagesUseNoInsertBeyondWhatTheirRaiseSitesPass) {
  // The fewest arguments any raise or load of the message passes; an insert
  // beyond them would stand literally ("%2") in the host's text.
  struct Case {
    int32_t nMessage;
    int nArgs;
  } cases[] = {
      {7665, 1},  {25003, 3}, {25008, 2}, {25016, 1}, {25017, 1}, {25193, 0}, {25199, 1}, {25613, 1},
      {25621, 3}, {25624, 1}, {25626, 1}, {25667, 1}, {25770, 2}, {25867, 2}, {25868, 3}, {25873, 3},
      {25880, 2}, {25881, 2}, {28001, 1}, {28002, 1}, {28003, 1}, {28004, 1}, {28005, 1}, {28008, 1},
      {28139, 1}, {28140, 1}, {28145, 3}, {28146, 3}, {28417, 1}, {28432, 1}, {28437, 0}, {28536, 1},
      {28537, 2}, {28538, 1}, {28540, 1}, {28541, 2}, {28542, 1}, {28543, 2}, {28544, 1}, {28546, 0},
      {28563, 0}, {28565, 2}, {28575, 0}, {28576, 2}, {28583, 2}, {28584, 1}, {28585, 2}, {28586, 1},
      {28588, 3}, {28589, 2}, {28590, 3}, {28591, 0}, {28624, 0}, {28636, 1}, {28842, 2}, {28843, 0},
      {28844, 0}, {28845, 3}, {28846, 2}, {28847, 0}, {28850, 1}, {28851, 1}, {28852, 1}, {28853, 1},
      {28855, 0}, {28857, 0}, {28859, 0}, {28861, 0}, {28863, 1}, {28865, 1}, {28876, 1}, {28884, 1},
      {28994, 1}, {25311, 0},
  };
  for (const Case &c : cases)
    for (int32_t nLanguage : {10, 9, 12}) {
      LanguageScope language(nLanguage);
      std::u16string text = Text(c.nMessage);
      ASSERT_FALSE(text.empty()) << c.nMessage;
      // At most, not equal: a text may leave an argument unused. A row with 0 arguments demands a
      // text with no insert at all, since HighestInsert must then answer 0.
      EXPECT_LE(HighestInsert(text), c.nArgs) << c.nMessage << " in language " << nLanguage;
    }
}

// These four labels are the same in all three blocks, so a translated one fails here. The exact
// comparison also rejects a space left at the end.
TEST_F(MessageTextTest, DumpLabelsAreTheGivenTextsWithoutTheAppendedSpace) {
  for (int32_t nLanguage : {10, 9, 12}) {
    LanguageScope language(nLanguage);
    EXPECT_EQ(Text(25847), u"Utilisateur :");
    EXPECT_EQ(Text(25676), u"Texte de la requête :");
    EXPECT_EQ(Text(25845), u"Connexion Page Code:");
    EXPECT_EQ(Text(25846), u"DataSource :");
  }
}

TEST_F(MessageTextTest, AbsentMessageGivesZeroAndMinusOne) {
  char16_t buffer[32] = u"untouched";
  // An absent number answers 0 as a text but -1 as an attribute, because 0 is a valid attribute of
  // a message that exists.
  EXPECT_EQ(nGetMessageText(12345, buffer, 32), 0);
  EXPECT_EQ(nGetMessageAttribute(12345), -1);
  EXPECT_EQ(nGetMessageAttribute(0), -1);  // the leading record is never found
  EXPECT_EQ(nGetMessageText(0, buffer, 32), 0);
  // Host numbers at the ends of the range are compared, not subtracted
  // (the sanitizer build reports an overflow otherwise).
  for (int32_t n : {INT32_MIN, INT32_MIN + 1, INT32_MAX, 65536 + 25193, -25193}) {
    // 65536 + 25193 has the same low 16 bits as 25193, so a lookup that narrowed the number to 16
    // bits would wrongly find a message.
    EXPECT_EQ(nCommandeComposante(4, n), -1) << n;
    // nResult starts at -7, a value the command does not answer here, so the 0 read back must have
    // been written by the call.
    abi::MessageTextRequest request{0, n, buffer, 32, -7};
    EXPECT_EQ(nCommandeComposante(3, reinterpret_cast<intptr_t>(&request)), 0) << n;
    EXPECT_EQ(request.nResult, 0);
  }
}

TEST_F(MessageTextTest, CutBufferEndsWithATerminatorAndAnswersSizeMinusOne) {
  char16_t buffer[8];
  for (auto &c : buffer) c = u'#';
  // The full text has 21 characters. With room for 6 the module writes five, "Mémoi", puts the
  // terminator at index 5 and answers 5; index 6 lies outside the announced size and must keep its
  // '#'.
  EXPECT_EQ(nGetMessageText(25193, buffer, 6), 5);
  EXPECT_EQ(U(buffer), u"Mémoi");
  EXPECT_EQ(buffer[5], 0);
  EXPECT_EQ(buffer[6], u'#');
  // Size 1 leaves room for the terminator alone, so the answer is 0 but buffer[0] is still
  // written. Size 0, tested below, writes nothing.
  EXPECT_EQ(nGetMessageText(25193, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);
  // Exactly the text plus its terminator fits.
  char16_t exact[22];
  EXPECT_EQ(nGetMessageText(25193, exact, 22), 21);
  EXPECT_EQ(U(exact), u"Mémoire insuffisante.");
}

TEST_F(MessageTextTest, SizeBelowOneOrNullBufferWritesNothing) {
  for (int32_t nSize : {0, -1, -100}) {
    char16_t guard[4] = {u'a', u'b', u'c', u'd'};
    // The pointer passed is the middle of guard, so a write just before or just after it would
    // change "abcd" and show up.
    EXPECT_EQ(nGetMessageText(25193, guard + 2, nSize), 0);
    EXPECT_EQ(std::u16string(guard, 4), u"abcd");
    CMessageLocator locator;
    locator.nMessage = 25193;
    locator.nLanguage = 12;
    // Here the language comes from the locator, so both nMessage and nLanguage are set before the
    // search. The unpacker below needs the located record.
    ASSERT_TRUE(bFindMessageRecord(&locator));
    int32_t n = nSize;
    EXPECT_EQ(nUnpackMessage(guard + 2, &n, locator), 0);
    // The size goes in and comes back through n. For a size below one it comes back as 0, also
    // when a negative number went in.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::u16string(guard, 4), u"abcd");
  }
  EXPECT_EQ(nGetMessageText(25193, nullptr, 100), 0);
  abi::MessageTextRequest request{0, 25193, nullptr, 100, -7};
  EXPECT_EQ(nCommandeComposante(3, reinterpret_cast<intptr_t>(&request)), 0);
  EXPECT_EQ(request.nResult, 0);
}

// ---- Host callback -------------------------------------------------------------

std::atomic<int> gnCalls{0};
std::vector<int32_t> gSizes;
int32_t gnAnswer = 0;
int32_t gnSecondAnswer = 0;
char16_t gchFill = u'h';

// The first call after gnCalls is set to 0 answers gnAnswer and the later ones gnSecondAnswer, so
// a test that wants the first answer again must reset gnCalls. The answer is returned unclipped:
// with gnAnswer 40 and nSize 10 it writes ten characters and returns 40.
int32_t FakeHost(int32_t nMessage, char16_t *pBuffer, int32_t nSize) {
  int nCall = gnCalls++;
  gSizes.push_back(nSize);
  int32_t n = nCall == 0 ? gnAnswer : gnSecondAnswer;
  // Fills what fits and writes no terminator: the module must go by the length.
  for (int32_t i = 0; i < nSize && i < n; ++i) pBuffer[i] = gchFill;
  return n;
}

class HostCallbackTest : public MessageTextTest {
 protected:
  void SetUp() override {
    // The base class clears the callback, so it has to run before FakeHost is installed at the
    // end. The inherited TearDown removes FakeHost again.
    MessageTextTest::SetUp();
    gnCalls = 0;
    gSizes.clear();
    gnAnswer = gnSecondAnswer = 0;
    SetHostMessageCallback(&FakeHost);
  }
};

TEST_F(HostCallbackTest, AnswerZeroOrNegativeFallsBackToTheBlocks) {
  for (int32_t nAnswer : {0, -1, -300}) {
    gnAnswer = nAnswer;
    EXPECT_EQ(Text(25193), u"Mémoire insuffisante.") << nAnswer;
    CTString text;
    EXPECT_TRUE(bLoadMessage(nullptr, 25193, text)) << nAnswer;
    EXPECT_EQ(U(text.pszGet()), u"Mémoire insuffisante.");
    // bLoadHostMessage asks the host alone. It fails for the same number for which bLoadMessage
    // has just fallen back to the block text.
    EXPECT_FALSE(bLoadHostMessage(25193, text));
  }
}

TEST_F(HostCallbackTest, PositiveAnswerIsTheResultWithoutTheBlocks) {
  gnAnswer = 12;
  char16_t buffer[64];
  EXPECT_EQ(nGetMessageText(12345, buffer, 64), 12);  // absent from the blocks
  // FakeHost wrote twelve characters and no terminator into a buffer that was not initialised, so
  // a string of exactly twelve shows that the module ended the text itself.
  EXPECT_EQ(U(buffer), std::u16string(12, u'h'));
  abi::MessageTextRequest request{0, 25193, buffer, 64, 0};
  // Without this reset the next call would count as a later one and get gnSecondAnswer, which is
  // 0, and the command would answer from the blocks.
  gnCalls = 0;
  EXPECT_EQ(nCommandeComposante(3, reinterpret_cast<intptr_t>(&request)), 12);
  EXPECT_EQ(request.nResult, 12);
}

TEST_F(HostCallbackTest, AnswerAboveTheBufferStaysWithinIt) {
  gnAnswer = 40;
  char16_t buffer[11];
  buffer[10] = u'#';
  // The host's 40 is passed on as it came, so a caller must not take the answer as the number of
  // characters in its buffer. FakeHost fills indexes 0 to 9; the module then overwrites index 9
  // with the terminator, and index 10 stays untouched.
  EXPECT_EQ(nGetMessageText(25193, buffer, 10), 40);
  EXPECT_EQ(buffer[9], 0);
  EXPECT_EQ(buffer[10], u'#');
}

TEST_F(HostCallbackTest, HostTextIsTakenByItsLength) {
  gnAnswer = 7;
  CTString text;
  ASSERT_TRUE(bLoadHostMessage(1, text));
  EXPECT_EQ(U(text.pszGet()), u"hhhhhhh");
  EXPECT_EQ(gnCalls.load(), 1);
  // The first request to the host offers 256 characters; seven come back, so one call is enough.
  EXPECT_EQ(gSizes[0], 256);
}

TEST_F(HostCallbackTest, LongHostTextIsAskedTwiceWithRoomForIt) {
  gnAnswer = 300;
  gnSecondAnswer = 300;
  CTString text;
  ASSERT_TRUE(bLoadMessage(nullptr, 25193, text));
  EXPECT_EQ(gnCalls.load(), 2);
  // 300 does not fit in the first 256, so the host is asked again with exactly the size it
  // announced. The text is then taken by the second answer, as FakeHost fills all 300 places and
  // leaves no terminator.
  EXPECT_EQ(gSizes[1], 300);
  EXPECT_EQ(text.nGetLength(), 300);
}

TEST_F(HostCallbackTest, SecondAnswerAboveItsBufferIsClipped) {
  gnAnswer = 300;
  gnSecondAnswer = 5000;
  CTString text;
  ASSERT_TRUE(bLoadHostMessage(1, text));
  // The second buffer holds 300, so an answer of 5000 is clipped to 300; trusting it would read
  // far past the buffer.
  EXPECT_EQ(text.nGetLength(), 300);
  gnCalls = 0;
  gnSecondAnswer = 0;
  // The first call answers 300 again and the second one 0. The characters already received by the
  // first call are not used as a cut text: the load fails, and likewise for -4 below.
  EXPECT_FALSE(bLoadHostMessage(1, text));
  gnCalls = 0;
  gnSecondAnswer = -4;
  EXPECT_FALSE(bLoadHostMessage(1, text));
}

TEST_F(MessageTextTest, CommandeComposanteCommands) {
  // Commands 7 and 0 answer 0 whatever the argument. Below, 4 answers an attribute, 3 fills a
  // request with a text and 2 sets the host callback.
  EXPECT_EQ(nCommandeComposante(7, 12345), 0);
  EXPECT_EQ(nCommandeComposante(0, 0), 0);
  EXPECT_EQ(nCommandeComposante(4, 25193), 0);
  EXPECT_EQ(nCommandeComposante(4, 12345), -1);
  EXPECT_EQ(nCommandeComposante(3, 0), 0);
  char16_t buffer[64];
  abi::MessageTextRequest request{-1, 25193, buffer, 64, 0};
  EXPECT_EQ(nCommandeComposante(3, reinterpret_cast<intptr_t>(&request)), 21);
  EXPECT_EQ(request.nResult, 21);
  // The command writes nResult and the buffer only; the reserved field keeps the caller's -1.
  EXPECT_EQ(request.nReserved, -1);
  EXPECT_EQ(U(buffer), u"Mémoire insuffisante.");
  gnAnswer = 3;
  gnCalls = 0;
  gSizes.clear();
  EXPECT_EQ(nCommandeComposante(2, reinterpret_cast<intptr_t>(&FakeHost)), 1);
  EXPECT_EQ(pfnGetHostMessageCallback(), &FakeHost);
  EXPECT_EQ(nCommandeComposante(3, reinterpret_cast<intptr_t>(&request)), 3);
  EXPECT_EQ(nCommandeComposante(4, 12345), -1);  // the host is not asked for attributes
  // A zero argument removes the callback and still answers 1, the same as setting one.
  EXPECT_EQ(nCommandeComposante(2, 0), 1);
  EXPECT_EQ(pfnGetHostMessageCallback(), nullptr);
}

TEST(CommandeComposanteExport, WorksThroughTheBuiltModule) {
  using Fn = intptr_t (*)(int, intptr_t);
  auto pfn = reinterpret_cast<Fn>(testing::pModuleSymbol("CommandeComposante"));
  ASSERT_NE(pfn, nullptr);
  EXPECT_EQ(pfn(7, 0), 0);
  EXPECT_EQ(pfn(4, 25193), 0);
  EXPECT_EQ(pfn(4, 12345), -1);
  char16_t buffer[64];
  abi::MessageTextRequest request{0, 28542, buffer, 64, 0};
  int32_t n = static_cast<int32_t>(pfn(3, reinterpret_cast<intptr_t>(&request)));
  EXPECT_EQ(n, request.nResult);
  // Command 3 hands the text out raw, so "%1" is still in it; filling inserts is left to the
  // formatter.
  EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(n)), u"Connexion inconnue : %1.");
  request.nSize = 0;
  EXPECT_EQ(pfn(3, reinterpret_cast<intptr_t>(&request)), 0);
  gnAnswer = 9;
  gnCalls = 0;
  EXPECT_EQ(pfn(2, reinterpret_cast<intptr_t>(&FakeHost)), 1);
  request.nSize = 64;
  EXPECT_EQ(pfn(3, reinterpret_cast<intptr_t>(&request)), 9);
  // This test has no fixture to clear the callback, so it removes FakeHost itself.
  EXPECT_EQ(pfn(2, 0), 1);
}

// ---- Unpacker on blocks of our packer ---------------------------------------------

struct TestBlock {
  // Must stay declared before block: members are initialised in declaration order, and block is
  // built from a pointer into these bytes.
  std::vector<unsigned char> bytes;
  CMessageBlock block;
  explicit TestBlock(const std::vector<msgpack::Message> &messages)
      : bytes(msgpack::BuildBlock("test", messages)), block(bytes.data(), [](int32_t n, const uint8_t *p) {
          // The record's number stands in bytes 2 and 3, low byte first: 0xE8, 0x03 reads as 1000.
          // The sign of the difference gives the order. The subtraction would overflow for n near
          // INT32_MIN, so these tests keep to small numbers.
          return n - (p[2] | (p[3] << 8));
        }) {}
  // The block is given directly, so the locator needs a number but no language.
  bool bFind(int32_t n, CMessageLocator &locator) {
    locator.nMessage = n;
    return bFindInBlock(&locator, block);
  }
};

// bWide selects the packer's second encoding, seen as nEncoding 2 after a find; the default gives
// 1.
msgpack::Message Msg(int n, const std::string &text, bool bWide = false, int nAttribute = 0) {
  msgpack::Message m;
  m.nNumber = n;
  m.text = text;
  m.bWide = bWide;
  m.nAttribute = nAttribute;
  return m;
}

std::u16string Unpacked(const CMessageLocator &locator) {
  char16_t *p = pszUnpackMessage(locator);
  std::u16string s = p ? std::u16string(p) : u"<null>";
  // The unpacked string belongs to the caller and goes back through the platform's MemFree, after
  // the copy has been made.
  platform::MemFree(p);
  return s;
}

// The packer and the module each have their own copy of the four 32-byte tables. Symbols 8 to 39
// index them, so one differing byte would turn a character into another one without any error.
TEST(MessageUnpacker, PackerAndModuleShareTheCharacterTables) {
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(0, std::memcmp(msgpack::Table(t), msgdata::kCharTables[t], 32)) << t;
}

TEST(MessageUnpacker, RoundTripsShiftsEscapesAndBothEncodings) {
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "Ab9^é€\\";  // heap byte buffer, every path
  TestBlock t({
      Msg(100, "plain lower text."),
      Msg(101, "MiXeD CaSe 0123 (x=y) [a] {b} |~| $"),
      Msg(102, "accents: éèêàâçôîùûëïÉñáíóúü¿¡"),
      Msg(103, "literals: ^ \\ ` € 漢字 and a run €€€€"),
      Msg(104, "wide: Ελληνικά 漢字 😀", true, 2),
      Msg(105, longText),
      Msg(106, "x"),
      Msg(107, "ab"),
      Msg(108, "%1 and %2!d!\r\n\tend"),
  });
  struct Case {
    int n;
    const char16_t *psz;
    int nEncoding;
    int nAttribute;
  } cases[] = {
      {100, u"plain lower text.", 1, 0},
      {101, u"MiXeD CaSe 0123 (x=y) [a] {b} |~| $", 1, 0},
      {102, u"accents: éèêàâçôîùûëïÉñáíóúü¿¡", 1, 0},
      {103, u"literals: ^ \\ ` € 漢字 and a run €€€€", 1, 0},
      {104, u"wide: Ελληνικά 漢字 😀", 2, 2},
      {106, u"x", 1, 0},
      {107, u"ab", 1, 0},
      {108, u"%1 and %2!d!\r\n\tend", 1, 0},
  };
  for (const Case &c : cases) {
    CMessageLocator locator;
    ASSERT_TRUE(t.bFind(c.n, locator)) << c.n;
    EXPECT_EQ(locator.nEncoding, c.nEncoding) << c.n;
    EXPECT_EQ(locator.nAttribute, c.nAttribute) << c.n;
    EXPECT_EQ(Unpacked(locator), c.psz) << c.n;
  }
  CMessageLocator locator;
  ASSERT_TRUE(t.bFind(105, locator));
  std::u16string expected;
  for (int i = 0; i < 300; ++i) expected += u"Ab9^é€\\";
  // Makes sure the long text really packs into more than 256 bytes; otherwise the comparison below
  // would no longer cover the heap buffer.
  EXPECT_GT(locator.nPackedLength, 256);
  EXPECT_EQ(Unpacked(locator), expected);
  EXPECT_FALSE(t.bFind(99, locator));
  EXPECT_FALSE(t.bFind(0, locator));  // the leading record is not searched
  EXPECT_FALSE(t.bFind(109, locator));
}

TEST(MessageUnpacker, CutToTheCallersBufferInBothEncodings) {
  TestBlock t({Msg(1, "hello é world"), Msg(2, "wide é text", true)});
  for (int n : {1, 2}) {
    CMessageLocator locator;
    ASSERT_TRUE(t.bFind(n, locator));
    char16_t buffer[8];
    buffer[7] = u'#';
    int32_t nSize = 7;
    EXPECT_EQ(nUnpackMessage(buffer, &nSize, locator), kUnpackCut) << n;
    // On a cut, nSize comes back as the length of the whole text without its terminator: 13 for
    // "hello é world" and 11 for "wide é text". A caller can use it to size a second buffer. Only
    // six characters and the terminator are in this one.
    EXPECT_EQ(nSize, n == 1 ? 13 : 11);
    EXPECT_EQ(buffer[6], 0);
    EXPECT_EQ(buffer[7], u'#');
    EXPECT_EQ(U(buffer), n == 1 ? u"hello " : u"wide é");
  }
}

TEST(MessageUnpacker, BadPackedTextsAndOutOfRangeSymbols) {
  // Fills the locator by hand and skips the search, so damaged bytes reach the unpacker directly.
  // The bytes only have to live until the call returns.
  auto unpack = [](const std::vector<unsigned char> &packed, int nEncoding = 1) {
    CMessageLocator locator;
    locator.pPacked = packed.data();
    locator.nPackedLength = static_cast<int32_t>(packed.size());
    locator.nEncoding = nEncoding;
    char16_t buffer[64];
    int32_t nSize = 64;
    return nUnpackMessage(buffer, &nSize, locator);
  };
  std::vector<unsigned char> good;
  // A group packs three symbols into two bytes. Symbols lie below 40, which makes 40 * 40 * 40 =
  // 64000 combinations, fewer than two bytes can express; pairs beyond them, such as 251, 255
  // below, stand for no symbols and are bad text.
  msgpack::Packer::AppendGroup(good, 8, 9, 10);  // "abc"
  EXPECT_EQ(unpack(good), kUnpackComplete);
  EXPECT_EQ(unpack(good, 3), kUnpackBadText);   // unknown encoding
  EXPECT_EQ(unpack(good, 0), kUnpackBadText);
  EXPECT_EQ(unpack({0, 5}), kUnpackBadText);    // zero bytes in a group
  EXPECT_EQ(unpack({5, 0}), kUnpackBadText);
  EXPECT_EQ(unpack({251, 255}), kUnpackBadText);  // first symbol 40
  EXPECT_EQ(unpack({255, 255}), kUnpackBadText);
  // An odd byte after the last group holds one symbol plus one. 40 is therefore the highest valid
  // last byte and 41 the first one that is too high.
  std::vector<unsigned char> last = good;
  last.push_back(0);  // a last byte 0 is the symbol -1
  EXPECT_EQ(unpack(last), kUnpackBadText);
  last.back() = 41;  // symbol 40
  EXPECT_EQ(unpack(last), kUnpackBadText);
  last.back() = 255;  // symbol 254
  EXPECT_EQ(unpack(last), kUnpackBadText);
  last.back() = 40;  // symbol 39 of table 0: a table byte, fine
  EXPECT_EQ(unpack(last), kUnpackComplete);

  std::vector<unsigned char> escape;
  msgpack::Packer::AppendGroup(escape, 7, 38, 0);  // lock table 3, one literal
  // The literal is not part of the group but follows it, so the two bytes alone overrun and the
  // '^' appended next completes the text.
  EXPECT_EQ(unpack(escape), kUnpackLiteralOverrun);
  escape.push_back('^');
  EXPECT_EQ(unpack(escape), kUnpackComplete);
  std::vector<unsigned char> run;
  msgpack::Packer::AppendGroup(run, 3, 39, 0);  // one-shot table 3, a run
  EXPECT_EQ(unpack(run), kUnpackLiteralOverrun);  // no count byte
  run.push_back(4);
  run.push_back('x');
  EXPECT_EQ(unpack(run), kUnpackLiteralOverrun);  // 4 announced, 1 there
  run.insert(run.end(), {'y', 'z', 'w'});
  EXPECT_EQ(unpack(run), kUnpackComplete);
  std::vector<unsigned char> lockedThenLast;
  // A lock outlasts its group. Symbol 38 in the last byte is still read with table 3, where it
  // asks for a literal that is not there; in table 0 it would be a plain character.
  msgpack::Packer::AppendGroup(lockedThenLast, 7, 7, 7);
  lockedThenLast.push_back(39);  // last symbol 38 with table 3 locked: literal past the end
  EXPECT_EQ(unpack(lockedThenLast), kUnpackLiteralOverrun);
}

TEST(MessageUnpacker, EscapedLiteralsComeOutVerbatim) {
  std::vector<unsigned char> packed;
  msgpack::Packer::AppendGroup(packed, 8, 3, 39);  // 'a', one-shot 3, run escape
  packed.insert(packed.end(), {3, '\\', '^', 'Z'});
  // The one-shot shift of the group before has lapsed, so 9 is read in table 0 again and gives
  // 'b'. The literal bytes of a group stand between it and the next group.
  msgpack::Packer::AppendGroup(packed, 9, 3, 38);  // 'b', one-shot 3, one literal
  packed.push_back('~');
  msgpack::Packer::AppendGroup(packed, 5, 8, 9);  // lock table 1: 'A' 'B'
  // The first 8 is where table entries begin, the second is the place of 'I' counted from 'A' = 0,
  // and the 1 is the offset of a last byte. The stored 17 is thus symbol 16 in the locked table 1.
  packed.push_back(8 + 8 + 1);                     // last symbol: 'I' of table 1
  CMessageLocator locator;
  locator.pPacked = packed.data();
  locator.nPackedLength = static_cast<int32_t>(packed.size());
  locator.nEncoding = 1;
  EXPECT_EQ(Unpacked(locator), u"a\\^Zb~ABI");
}

TEST(MessageUnpacker, IndexIsBuiltOnceForConcurrentFirstUse) {
  std::vector<msgpack::Message> messages;
  for (int i = 1; i <= 184; ++i) messages.push_back(Msg(1000 + 3 * i, "message " + std::to_string(i)));
  TestBlock t(messages);
  EXPECT_FALSE(t.block.bIsIndexBuilt());
  std::atomic<int> nFound{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&] {
      // All eight threads search at once while the index is not built yet. A search over a
      // half-built index would miss messages and bring the total below 8 * 184 = 1472.
      for (int i = 1; i <= 184; ++i) {
        CMessageLocator locator;
        locator.nMessage = 1000 + 3 * i;
        if (bFindInBlock(&locator, t.block)) ++nFound;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(nFound.load(), 8 * 184);
  // Two more offsets than messages. 184 messages are also the most the packer takes, as the next
  // test shows.
  EXPECT_EQ(t.block.nOffsetCount(), 186);
}

TEST(MessagePacker, RefusesABlockThatOutgrowsTheIndex) {
  std::vector<msgpack::Message> messages;
  for (int i = 1; i <= 185; ++i) messages.push_back(Msg(i, "m"));
  EXPECT_THROW(msgpack::BuildBlock("big", messages), std::runtime_error);
  // Dropping one message leaves 184, which fits; the limit lies exactly between the two sizes.
  messages.pop_back();
  EXPECT_NO_THROW(msgpack::BuildBlock("fits", messages));
  EXPECT_THROW(msgpack::BuildBlock("twice", {Msg(5, "a"), Msg(5, "b")}), std::runtime_error);
}

// ---- Formatter ---------------------------------------------------------------------

std::u16string Format(const char16_t *pszFormat, const CMessageArgs &args) {
  CTString out;
  int n = nFormatMessageTextV(pszFormat, out, args);
  EXPECT_EQ(n, out.nGetLength());
  return U(out.pszGet());
}

// The argument's real type decides how much is printed: -1 as an int gives "ffffffff" with !x!,
// while a 64-bit argument prints in full even with !d!. An insert without options picks its form
// from the argument's kind.
TEST(MessageFormat, InsertsByNumberAndRealKind) {
  struct Case {
    const char16_t *pszFormat;
    CMessageArgs args;
    const char16_t *pszExpected;
  } cases[] = {
      {u"%2 before %1", CMessageArgs(u"a", 7), u"7 before a"},
      {u"%1!d!-%2!s!", CMessageArgs(-12, u"x"), u"-12-x"},
      {u"[%1!5d!][%1!-4d!][%1!05d!]", CMessageArgs(42), u"[   42][42  ][00042]"},
      {u"%1!x! %1!X! %1!o! %1!u!", CMessageArgs(255u), u"ff FF 377 255"},
      {u"%1!d! %1!x!", CMessageArgs(-1), u"-1 ffffffff"},
      {u"%1!I64u! %1 %2!I64d! %2!d!", CMessageArgs(18446744073709551615ull, -9000000000LL),
       u"18446744073709551615 18446744073709551615 -9000000000 -9000000000"},
      {u"%1!.2f! %1", CMessageArgs(2.5), u"2.50 2.5"},
      {u"%1!-6s!|%2!S!|%2", CMessageArgs(u"ab", "narrow"), u"ab    |narrow|narrow"},
      {u"<%1!.3s!>", CMessageArgs(u"abcdef"), u"<abc>"},
      {u"%1!c!", CMessageArgs(int(u'Z')), u"Z"},
      {u"[%1]", CMessageArgs(static_cast<const char16_t *>(nullptr)), u"[]"},
      {u"%1%1%1", CMessageArgs(u"o"), u"ooo"},
      {u"%9", CMessageArgs(1, 2, 3, 4, 5, 6, 7, 8, 9), u"9"},
  };
  for (const Case &c : cases) EXPECT_EQ(Format(c.pszFormat, c.args), c.pszExpected) << U(c.pszFormat).size();
}

// An insert that cannot be filled is copied as it stands and the rest of the format goes on. "%12"
// is read as insert 12, not as insert 1 followed by a '2', and a '*' width is refused even though
// a second argument is there.
TEST(MessageFormat, InsertsBeyondTheArgumentsOrOfTheWrongKindStayLiteral) {
  struct Case {
    const char16_t *pszFormat;
    CMessageArgs args;
    const char16_t *pszExpected;
  } cases[] = {
      {u"%1 and %3", CMessageArgs(u"a", u"b"), u"a and %3"},
      {u"%1!d! x", CMessageArgs(), u"%1!d! x"},
      {u"%1!d!", CMessageArgs(u"text"), u"%1!d!"},
      {u"%1!s!", CMessageArgs(5), u"%1!s!"},
      {u"%1!f!", CMessageArgs(5), u"%1!f!"},
      {u"%1!d!", CMessageArgs(1.5), u"%1!d!"},
      {u"%1!p!", CMessageArgs(u"t"), u"%1!p!"},
      {u"%1!*d!", CMessageArgs(3, 4), u"%1!*d!"},
      {u"%1!!", CMessageArgs(3), u"%1!!"},
      {u"%12", CMessageArgs(1, 2), u"%12"},
      {u"%1!d", CMessageArgs(3), u"3!d"},  // no closing '!': no options
  };
  for (const Case &c : cases) EXPECT_EQ(Format(c.pszFormat, c.args), c.pszExpected) << U(c.pszFormat).size();
}

TEST(MessageFormat, EscapesAreHonoured) {
  EXPECT_EQ(Format(u"100%% %n%r%t%.%!end", CMessageArgs()), u"100% \r\n\r\t.!end");
  // %0 ends the text at once, so the insert after it is dropped although its argument exists.
  EXPECT_EQ(Format(u"kept%0 dropped %1", CMessageArgs(u"x")), u"kept");
  EXPECT_EQ(Format(u"lone %x and %", CMessageArgs()), u"lone %x and %");
  // The text starts as "old" so that an empty result must have replaced it and not merely left it
  // alone.
  CTString out(u"old");
  EXPECT_EQ(nFormatMessageTextV(u"%0", out, CMessageArgs()), 0);
  EXPECT_TRUE(out.bIsEmpty());
  EXPECT_EQ(nFormatMessageTextV(nullptr, out, CMessageArgs()), 0);
}

TEST(MessageFormat, OutOfMemoryGivesZeroAndAnEmptyText) {
  CTString out(u"old");
  // Set after out has been built, so that only the formatter meets the failure, and reset before
  // the checks because this test has no fixture to do it.
  platform::testing::FailAllocationsAfter(0);
  int n = nFormatMessageTextV(u"some text %1", out, CMessageArgs(u"x"));
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(out.bIsEmpty());
}

TEST(MessageFormat, LoadFormatTakesTheCurrentBlock) {
  LanguageScope language(9);
  CTString out;
  // 12 and 10 are the message's arguments here, and the language 9 comes from the scope. In the
  // bLoadMessageEx call below, 12 is the language and overrides the scope, hence the French text.
  EXPECT_TRUE(bLoadMessageFormat(&gstModuleDescriptor, 28583, out, 12, 10));
  EXPECT_EQ(U(out.pszGet()), u"Column index 12 out of range (10 columns).");
  EXPECT_FALSE(bLoadMessageFormat(&gstModuleDescriptor, 12345, out, 1));
  CTString french;
  EXPECT_TRUE(bLoadMessageEx(nullptr, 25193, french, 12));
  EXPECT_EQ(U(french.pszGet()), u"Mémoire insuffisante.");
}

}  // namespace
}  // namespace rurir
