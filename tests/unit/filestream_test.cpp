// The file stream against temporary files: open modes and refusals, reads,
// writes, positions, size, end, extension, pre-allocation, locks between two
// streams, lines, formatted writes, copies, errors with their system codes,
// paths, the helpers and the proxy. Not the binary-value loading built on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileStream.h"
#include "foundation/TString.h"
#include "foundation/XError.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/Memory.h"
#include "support/FaultSweep.h"
#include "support/TestHost.h"
#include "support/TempLocale.h"

namespace rurir {
namespace {

using testing::CDecimalCommaLocale;

using namespace platform;

// Widens byte by byte without decoding UTF-8, which is enough for the ASCII paths used here. The
// unsigned loop variable keeps a byte above 0x7F from being sign-extended into a unit such as
// 0xFFE9.
std::u16string U16(const std::string &s) {
  std::u16string w;
  for (unsigned char ch : s) w += static_cast<char16_t>(ch);
  return w;
}

// Counterpart of U16 that keeps the low byte of each unit, so it suits ASCII text only. A null
// pointer gives an empty string, which lets tests pass an accessor's result straight in.
std::string U8(const char16_t *p) {
  std::string s;
  for (; p && *p; ++p) s += static_cast<char>(*p);
  return s;
}

// A stream held by one reference, released at the end of the scope.
class Stream {
 public:
  // A created stream starts with a count of 0, so the holder takes the first reference itself, and
  // the release in the destructor is the one that ends the stream.
  Stream() : m_p(IXStream::pclCreate()) { m_p->AddRef(); }
  ~Stream() { m_p->nRelease(); }
  // A copy would share the pointer without a reference of its own, and the two destructors would
  // release one reference twice.
  Stream(const Stream &) = delete;
  IXStream *operator->() const { return m_p; }
  IXStream *get() const { return m_p; }
  // This is the stream's own error object, not a snapshot: the next operation on the stream resets
  // it, so tests read it right after the call they check.
  CXError &error() const { return *m_p->pclGetError(); }

 private:
  IXStream *m_p;
};

bool bHasMessage(const CXError &e, int nMessage) {
  for (int i = 0; i < e.nGetMessageCount(); ++i)
    if (e.nGetMessageAt(i) == nMessage) return true;
  return false;
}

std::string DebugOf(const CXError &e) { return U8(e.pszGetDebugInfo()); }

// The directory listing also holds "." and "..", and the descriptor opendir itself uses, so the
// result is 3 above the real number. Tests compare two counts taken the same way, where this
// cancels out.
int nOpenDescriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// Gives each test a temporary directory of its own, so file names may repeat between tests and
// whatever is created goes away at the end.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rurir::testing::BindTestHostServices();
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // string literal.
    char aTemplate[] = "/tmp/rurir-filestream-XXXXXX";
    ASSERT_NE(mkdtemp(aTemplate), nullptr);
    m_sDir = aTemplate;
  }
  void TearDown() override {
    // Removal is recursive because tests also leave subdirectories and a pipe behind.
    std::string sCommand = "rm -rf '" + m_sDir + "'";
    ASSERT_EQ(std::system(sCommand.c_str()), 0);
  }

  std::string Path(const std::string &sName) const { return m_sDir + "/" + sName; }
  std::u16string WPath(const std::string &sName) const { return U16(Path(sName)); }

  // Files are prepared and read back with plain system calls, so a defect in the stream cannot
  // hide itself by affecting both sides of a comparison.
  void WriteFile(const std::string &sName, const std::string &sBytes) const {
    int h = open(Path(sName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(h, 0);
    ASSERT_EQ(write(h, sBytes.data(), sBytes.size()), static_cast<ssize_t>(sBytes.size()));
    close(h);
  }
  std::string ReadFile(const std::string &sName) const {
    std::string s;
    int h = open(Path(sName).c_str(), O_RDONLY);
    // The marker tells a missing file from an empty one; the dispositions table expects it where
    // an open must not create anything.
    if (h < 0) return "<missing>";
    char a[4096];
    ssize_t n;
    while ((n = read(h, a, sizeof a)) > 0) s.append(a, static_cast<size_t>(n));
    close(h);
    return s;
  }
  bool bExists(const std::string &sName) const { return access(Path(sName).c_str(), F_OK) == 0; }

  // Shares reading and writing, so that tests can hold several streams on one file and meet only
  // the conflicts they set up themselves.
  bool bOpen(Stream &s, const std::string &sName, uint32_t nAccess, uint32_t nDisposition,
             bool *pbCreated = nullptr) const {
    return s->bOpen(WPath(sName).c_str(), nAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nDisposition,
                    FILE_ATTRIBUTE_NORMAL, pbCreated);
  }

  std::string m_sDir;
};

constexpr uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;

// ---- Opening -------------------------------------------------------------------

TEST_F(FileStreamTest, OpenAlwaysCreatesOrReportsTheExistingFile) {
  Stream s;
  bool bCreated = false;
  ASSERT_TRUE(bOpen(s, "new.bin", kReadWrite, OPEN_ALWAYS, &bCreated));
  EXPECT_TRUE(bCreated);
  EXPECT_TRUE(s->bIsOpen());
  EXPECT_EQ(s->dwGetAccess(), kReadWrite);
  s->Close();
  WriteFile("old.bin", "keep");
  // Preset to the opposite of the expected answer, so the check below fails if the open does not
  // write the flag.
  bCreated = true;
  ASSERT_TRUE(bOpen(s, "old.bin", kReadWrite, OPEN_ALWAYS, &bCreated));
  EXPECT_FALSE(bCreated);
  // An open that succeeds on an existing file still sets this code, as Windows does for
  // OPEN_ALWAYS, so a code other than 0 does not mean failure here.
  EXPECT_EQ(nGetLastErrorCode(), kErrorAlreadyExists);
  EXPECT_EQ(s->qwGetSize(), 4);
}

// Runs the dispositions against a new or an existing file and checks four things together: the
// answer, the created flag, the content left on disk and the recorded error. A refused open must
// leave an existing file's "data" untouched and must not create a missing one.
TEST_F(FileStreamTest, DispositionsCreateTruncateOrFailWithTheirCodes) {
  struct {
    const char *pszName;
    bool bExisting;
    uint32_t nDisposition;
    bool bOk;
    bool bCreated;
    const char *pszAfter;  // content afterwards
    uint32_t nCode;
    int nMessage;  // 0: none
  } aCases[] = {
      {"create new on a new file", false, CREATE_NEW, true, true, "", 0, 0},
      {"create new on an existing file", true, CREATE_NEW, false, false, "data", kErrorFileExists, 0},
      {"create always on a new file", false, CREATE_ALWAYS, true, true, "", 0, 0},
      {"create always truncates", true, CREATE_ALWAYS, true, true, "", 0, 0},
      {"open existing keeps the data", true, OPEN_EXISTING, true, false, "data", 0, 0},
      {"open existing on a missing file", false, OPEN_EXISTING, false, false, "<missing>", kErrorFileNotFound,
       28139},
      {"truncate existing", true, TRUNCATE_EXISTING, true, false, "", 0, 0},
      {"truncate existing on a missing file", false, TRUNCATE_EXISTING, false, false, "<missing>",
       kErrorFileNotFound, 0},
  };
  int i = 0;
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    std::string sName = "f" + std::to_string(i++);
    if (c.bExisting) WriteFile(sName, "data");
    Stream s;
    // Starting from the wrong value shows that the flag is written in each case, also when the
    // open fails.
    bool bCreated = !c.bCreated;
    EXPECT_EQ(bOpen(s, sName, kReadWrite, c.nDisposition, &bCreated), c.bOk);
    EXPECT_EQ(bCreated, c.bCreated);
    // The file is closed before it is read back. The error is checked after this, so closing must
    // not wipe what the failed open recorded.
    s->Close();
    EXPECT_EQ(ReadFile(sName), c.pszAfter);
    if (!c.bOk) {
      // Level 3 is a recorded failure and level 1 the reset state; the same two values serve
      // throughout these tests.
      EXPECT_EQ(s.error().nGetLevel(), 3);
      EXPECT_EQ(s.error().nGetSystemCode(), c.nCode);
      EXPECT_EQ(nGetLastErrorCode(), c.nCode);
      if (c.nMessage) {
        EXPECT_TRUE(bHasMessage(s.error(), c.nMessage));
      }
      EXPECT_EQ(s.error().nGetMessageCount(), c.nMessage ? 1 : 0);
    } else {
      EXPECT_EQ(s.error().nGetLevel(), 1);
    }
  }
}

// The system code is the same in both opens, but the message follows the disposition:
// CREATE_ALWAYS records 28140 and OPEN_ALWAYS 28002. Code that picks a text by the system code
// alone would merge them.
TEST_F(FileStreamTest, CreateFailureInAMissingDirectoryCarriesMessage28140) {
  Stream s;
  EXPECT_FALSE(bOpen(s, "no/such/dir/file", kReadWrite, CREATE_ALWAYS));
  EXPECT_EQ(s.error().nGetSystemCode(), kErrorPathNotFound);
  EXPECT_TRUE(bHasMessage(s.error(), 28140));
  Stream t;
  EXPECT_FALSE(bOpen(t, "no/such/dir/file", kReadWrite, OPEN_ALWAYS));
  EXPECT_TRUE(bHasMessage(t.error(), 28002));
  EXPECT_EQ(t.error().nGetSystemCode(), kErrorPathNotFound);
}

// The code tells whether the last name or something before it is missing: "missing" is
// file-not-found, "no/such/file" path-not-found. "plain/file" fails with ENOTDIR in the system and
// has to map to path-not-found too. Opening and deleting must agree on this.
TEST_F(FileStreamTest, AMissingDirectoryIsPathNotFoundAndAMissingFileFileNotFound) {
  WriteFile("plain", "x");
  struct {
    const char *pszName;
    uint32_t nCode;
  } aCases[] = {{"missing", kErrorFileNotFound},
                {"no/such/file", kErrorPathNotFound},
                {"plain/file", kErrorPathNotFound}};  // a file where a directory should be
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    Stream s;
    EXPECT_FALSE(bOpen(s, c.pszName, GENERIC_READ, OPEN_EXISTING));
    EXPECT_EQ(s.error().nGetSystemCode(), c.nCode);
    EXPECT_FALSE(rurir::bDeleteFile(WPath(c.pszName).c_str()));
    EXPECT_EQ(nGetLastErrorCode(), c.nCode);
  }
}

TEST_F(FileStreamTest, AnythingButARegularFileIsRefusedWithCode5) {
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  const std::u16string aPaths[] = {WPath("dir"), WPath("fifo"), u"/dev/null"};
  for (const std::u16string &path : aPaths) {
    // CREATE_ALWAYS is included because it would otherwise truncate or replace what it finds; the
    // refusal has to come before any change to the target.
    for (uint32_t nDisposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
      SCOPED_TRACE(U8(path.c_str()) + " " + std::to_string(nDisposition));
      Stream s;
      // A pipe without a reader must not make the open wait.
      EXPECT_FALSE(s->bOpen(path.c_str(), GENERIC_READ, 0, nDisposition, 0, nullptr));
      EXPECT_EQ(s.error().nGetSystemCode(), kErrorAccessDenied);
      EXPECT_FALSE(s->bIsOpen());
    }
  }
  // Looks at the device itself afterwards, since a refused open could still have replaced it with
  // a regular file.
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "create always did not replace the device";
}

// Opening a stream that is already open replaces its file. An equal descriptor count shows that
// the first one was closed, and the size of 2 shows that reads now concern "b".
TEST_F(FileStreamTest, OpenAgainClosesTheFirstDescriptor) {
  WriteFile("a", "1");
  WriteFile("b", "22");
  Stream s;
  ASSERT_TRUE(bOpen(s, "a", GENERIC_READ, OPEN_EXISTING));
  int nBefore = nOpenDescriptors();
  ASSERT_TRUE(bOpen(s, "b", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(nOpenDescriptors(), nBefore);
  EXPECT_EQ(s->qwGetSize(), 2);
}

TEST_F(FileStreamTest, CloseFreesTheDescriptorAndResetsTheState) {
  WriteFile("a", "hello");
  Stream s;
  ASSERT_TRUE(bOpen(s, "a", GENERIC_READ, OPEN_EXISTING));
  ASSERT_TRUE(s->bSetDisplayName(u"Shown"));
  ASSERT_TRUE(s->bSeek(3, FILE_BEGIN));
  // The number is kept to ask the system about it after Close. Nothing may open a file between the
  // close and the fcntl below, because the system would hand out the same number again.
  int h = s->hGetHandle();
  s->Close();
  EXPECT_FALSE(s->bIsOpen());
  EXPECT_EQ(s->qwGetPosition(), 0);
  EXPECT_EQ(s->dwGetAccess(), 0u);
  EXPECT_EQ(U8(s->pszMessageName()), Path("a")) << "display name freed";
  errno = 0;
  EXPECT_EQ(fcntl(h, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  s->Close();  // nothing to close
  EXPECT_EQ(U8(s->pszGetPath()), Path("a"));
  // Close keeps the path, so reopening takes none. The read starts at the first byte again, not at
  // 3, where the closed stream stood.
  ASSERT_TRUE(s->bReopen(GENERIC_READ, 0, OPEN_EXISTING, 0));
  char a[5];
  EXPECT_TRUE(s->bRead(a, 5, nullptr));
  EXPECT_EQ(std::string(a, 5), "hello");
}

// ---- Reads, writes, positions --------------------------------------------------------

TEST_F(FileStreamTest, ReadPartialOrExactAtTheEnd) {
  WriteFile("ten", "0123456789");
  Stream s;
  ASSERT_TRUE(bOpen(s, "ten", GENERIC_READ, OPEN_EXISTING));
  ASSERT_TRUE(s->bSeek(6, FILE_BEGIN));
  char a[10];
  // A pointer for the count makes a short read a success: from position 6 of 10 bytes, a request
  // for 10 answers true with 4. With a null pointer the same request must be filled completely and
  // fails.
  uint32_t nRead = 99;
  EXPECT_TRUE(s->bRead(a, 10, &nRead));
  EXPECT_EQ(nRead, 4u);
  EXPECT_EQ(std::string(a, 4), "6789");
  EXPECT_EQ(s->qwGetPosition(), 10);

  ASSERT_TRUE(s->bSeek(6, FILE_BEGIN));
  EXPECT_FALSE(s->bRead(a, 10, nullptr));
  EXPECT_EQ(s.error().nGetLevel(), 3);
  // Reaching the end too early is not a system failure, so the code stays 0 and the message alone
  // tells what happened.
  EXPECT_EQ(s.error().nGetSystemCode(), 0u);
  EXPECT_TRUE(bHasMessage(s.error(), 28003));
  std::string sDebug = DebugOf(s.error());
  EXPECT_NE(sDebug.find("##(IXStream)-Handle=<"), std::string::npos) << sDebug;
  EXPECT_NE(sDebug.find("##(IXStream)-bExact=<1>##"), std::string::npos) << sDebug;
  // The debug text gives the numbers of the failed call: 10 bytes asked for, 4 read, starting at
  // offset 6. The searches use fragments because the handle number differs between runs.
  EXPECT_NE(sDebug.find("##(IXStream)-A lire=<10>, lu=<4>##"), std::string::npos) << sDebug;
  EXPECT_NE(sDebug.find("##(IXStream)-Offset=<6>##"), std::string::npos) << sDebug;
  EXPECT_EQ(U8(s.error().pszGetInfoText(1)), Path("ten"));
  // The failed exact read still moved the position past the 4 bytes it got, so a caller that wants
  // to retry must seek back first.
  EXPECT_EQ(s->qwGetPosition(), 10);

  // The next operation starts with a reset error.
  ASSERT_TRUE(s->bSeek(0, FILE_BEGIN));
  EXPECT_EQ(s.error().nGetLevel(), 1);
  EXPECT_EQ(s.error().nGetMessageCount(), 0);
}

TEST_F(FileStreamTest, WritesMoveThePositionAndPositionedCallsSeekWhenNeeded) {
  Stream s;
  ASSERT_TRUE(bOpen(s, "w", kReadWrite, CREATE_ALWAYS));
  uint32_t nWritten = 99;
  // Writing nothing succeeds and still sets the count, here from 99 to 0.
  EXPECT_TRUE(s->bWrite("abc", 0, &nWritten));
  EXPECT_EQ(nWritten, 0u);
  EXPECT_TRUE(s->bWrite("abcdef", 6, &nWritten));
  EXPECT_EQ(nWritten, 6u);
  EXPECT_EQ(s->qwGetPosition(), 6);
  // From here the content goes from "abcdef" to "abXYef", then the "Z" at 4 makes it "abXYZf". The
  // position is already 4 for that second write, so it covers the case where no move is needed.
  EXPECT_TRUE(s->bWriteAt(2, "XY", 2, nullptr));
  EXPECT_EQ(s->qwGetPosition(), 4);
  EXPECT_TRUE(s->bWriteAt(4, "Z", 1, nullptr));
  char a[3];
  EXPECT_TRUE(s->bReadAt(1, a, 3, nullptr));
  EXPECT_EQ(std::string(a, 3), "bXY");
  EXPECT_EQ(s->qwGetPosition(), 4);
  EXPECT_EQ(s->qwGetSize(), 6);
  EXPECT_EQ(s->qwGetPosition(), 4) << "the size leaves the position";
  EXPECT_EQ(s->qwSeekEnd(), 6);
  // qwSeekEnd has left the position at 6, so two back is 4; one before the end is then 5, whatever
  // the position was.
  EXPECT_TRUE(s->bSeek(-2, FILE_CURRENT));
  EXPECT_EQ(s->qwGetPosition(), 4);
  EXPECT_TRUE(s->bSeek(-1, FILE_END));
  EXPECT_EQ(s->qwGetPosition(), 5);
  // Seeking past the end does not grow the file: the content read back below is still six bytes
  // long.
  EXPECT_TRUE(s->bSeek(100, FILE_BEGIN)) << "beyond the end is a position";
  EXPECT_TRUE(s->bFlush());
  s->Close();
  EXPECT_EQ(ReadFile("w"), "abXYZf");
}

TEST_F(FileStreamTest, FailuresCarryTheirSystemCodesAndMessages) {
  WriteFile("r", "data");
  Stream s;
  ASSERT_TRUE(bOpen(s, "r", GENERIC_READ, OPEN_EXISTING));
  // Negative seek.
  EXPECT_FALSE(s->bSeek(-1, FILE_BEGIN));
  EXPECT_EQ(s.error().nGetSystemCode(), kErrorNegativeSeek);
  EXPECT_TRUE(bHasMessage(s.error(), 28005));
  EXPECT_NE(std::u16string(s.error().pszGetSystemMessage()), u"");
  // A refused seek leaves the position where it was.
  EXPECT_EQ(s->qwGetPosition(), 0);
  // Writing through a read-only stream.
  EXPECT_FALSE(s->bWrite("x", 1, nullptr));
  EXPECT_EQ(s.error().nGetSystemCode(), kErrorAccessDenied);
  EXPECT_TRUE(bHasMessage(s.error(), 28008));
  // The access is printed in hexadecimal, and 80000000 is GENERIC_READ on its own, so the text
  // shows why the write was refused.
  EXPECT_NE(DebugOf(s.error()).find("##(IXStream)-Access=<80000000>##"), std::string::npos);
  // The display name stands for the path in messages.
  ASSERT_TRUE(s->bSetDisplayName(u"My file"));
  EXPECT_FALSE(s->bWrite("x", 1, nullptr));
  EXPECT_EQ(U8(s.error().pszGetInfoText(1)), "My file");
  EXPECT_NE(U8(s.error().pszGetUserMessage()).find("My file"), std::string::npos)
      << U8(s.error().pszGetUserMessage());
  EXPECT_EQ(s.error().nGetModuleNumber(), 74);
  // Without an open file.
  s->Close();
  // The closed handle is reported before the buffer matters, which is why a null one can be passed
  // here.
  EXPECT_FALSE(s->bRead(nullptr, 1, nullptr));
  EXPECT_EQ(s.error().nGetSystemCode(), kErrorInvalidHandle);
  // Size and position calls have no separate success flag, so -1 is their failure answer; 0 would
  // read as an empty file.
  EXPECT_EQ(s->qwGetSize(), -1);
  EXPECT_EQ(s->qwSeekEnd(), -1);
}

// Runs the operations on one closed stream in turn. They share the invalid-handle code but differ
// in message, and composite ones report the step that failed: setting the end and extending stop
// at their seek with 28005, while pre-allocating has 28004.
TEST_F(FileStreamTest, EveryOperationOnAClosedStreamFailsWithItsMessage) {
  Stream s;
  ASSERT_TRUE(bOpen(s, "c", kReadWrite, CREATE_ALWAYS));
  ASSERT_TRUE(s->bSetDisplayName(u"Closed file"));
  s->Close();
  // The plain locks fail without recording anything.
  ASSERT_EQ(s.error().nGetLevel(), 1);
  EXPECT_FALSE(s->bLockFile(0, 1));
  // The last error code is the only trace of a failed plain lock, because the stream's error stays
  // at level 1.
  EXPECT_EQ(nGetLastErrorCode(), kErrorInvalidHandle);
  EXPECT_FALSE(s->bUnlockFile(0, 1));
  EXPECT_EQ(s.error().nGetLevel(), 1);
  char a[4] = {};
  struct {
    const char *pszName;
    std::function<bool(IXStream *)> fn;
    int nMessage;
  } aCases[] = {
      {"flush", [](IXStream *p) { return p->bFlush(); }, 28001},
      {"read", [&](IXStream *p) { return p->bRead(a, 4, nullptr); }, 28003},
      {"partial read", [&](IXStream *p) { uint32_t n; return p->bRead(a, 4, &n); }, 28003},
      {"write", [&](IXStream *p) { return p->bWrite(a, 4, nullptr); }, 28008},
      {"seek", [](IXStream *p) { return p->bSeek(0, FILE_BEGIN); }, 28005},
      {"set end (its seek)", [](IXStream *p) { return p->bSetEnd(0, 0); }, 28005},
      {"extend (its seek)", [](IXStream *p) { return p->bExtend(1); }, 28005},
      {"pre-allocate", [](IXStream *p) { return p->bPreallocate(10); }, 28004},
      {"lock region", [](IXStream *p) { return p->bLockRegion(3, 4); }, 28145},
      {"unlock region", [](IXStream *p) { return p->bUnlockRegion(3, 4); }, 28146},
      {"header lock", [](IXStream *p) { return p->bLockHeader(true, false); }, 28145},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_FALSE(c.fn(s.get()));
    EXPECT_EQ(s.error().nGetLevel(), 3);
    EXPECT_EQ(s.error().nGetSystemCode(), kErrorInvalidHandle);
    EXPECT_EQ(nGetLastErrorCode(), kErrorInvalidHandle);
    EXPECT_TRUE(bHasMessage(s.error(), c.nMessage));
    // The count stays at 1 from case to case, so each operation starts from a reset error and does
    // not add to the previous one's messages.
    EXPECT_EQ(s.error().nGetMessageCount(), 1);
    EXPECT_EQ(U8(s.error().pszGetInfoText(1)), Path("c")) << "Close freed the display name";
    EXPECT_NE(DebugOf(s.error()).find("##(IXStream)-Handle=<"), std::string::npos);
  }
}

TEST_F(FileStreamTest, LockMessagesNameTheFileAndTheRange) {
  WriteFile("l", "abc");
  Stream r;
  // A read-only stream makes exclusive locks fail without a second stream to compete with, so the
  // messages can be checked on their own.
  ASSERT_TRUE(bOpen(r, "l", GENERIC_READ, OPEN_EXISTING));
  ASSERT_TRUE(r->bSetDisplayName(u"Locked"));
  // An exclusive lock needs write access here: the header lock fails.
  EXPECT_FALSE(r->bLockHeader(true, true));
  EXPECT_EQ(r.error().nGetSystemCode(), kErrorAccessDenied);
  EXPECT_TRUE(bHasMessage(r.error(), 28145));
  std::string sMessage = U8(r.error().pszGetUserMessage());
  EXPECT_NE(sMessage.find("Locked"), std::string::npos) << sMessage;
  // The host's language words the text; the arguments are the range 0, 1.
  EXPECT_NE(sMessage.find(" 0, "), std::string::npos) << sMessage;
  EXPECT_NE(sMessage.find(" 1)"), std::string::npos) << sMessage;
  // The numbers are searched together with the space before and the punctuation after them. A bare
  // "0" would also be found inside 70000 and prove nothing.
  EXPECT_FALSE(r->bLockRegion(70000, 123456789));
  sMessage = U8(r.error().pszGetUserMessage());
  EXPECT_NE(sMessage.find(" 70000, "), std::string::npos) << sMessage;
  EXPECT_NE(sMessage.find(" 123456789)"), std::string::npos) << sMessage;
  // Unlocking the header answers true whatever the system says.
  EXPECT_TRUE(r->bLockHeader(false, true));
  EXPECT_EQ(r.error().nGetLevel(), 1);
}

// The second argument is the origin: 0 counts from the start, 1 from the end. Ten bytes with (-3,
// 1) become 7, then (4, 0) cuts to 4 and (6, 0) grows to 6, filling bytes 4 and 5 with zeros where
// '4' and '5' used to be.
TEST_F(FileStreamTest, SetEndCutsOrGrowsFromEitherOrigin) {
  WriteFile("e", "0123456789");
  Stream s;
  ASSERT_TRUE(bOpen(s, "e", kReadWrite, OPEN_EXISTING));
  EXPECT_TRUE(s->bSetEnd(-3, 1));
  EXPECT_EQ(s->qwGetSize(), 7);
  EXPECT_TRUE(s->bSetEnd(4, 0));
  EXPECT_EQ(s->qwGetSize(), 4);
  EXPECT_EQ(s->qwGetPosition(), 4);
  EXPECT_TRUE(s->bSetEnd(6, 0));
  EXPECT_FALSE(s->bSetEnd(1, 2));
  EXPECT_EQ(s.error().nGetLevel(), 1) << "another origin fails without an error";
  s->Close();
  // The explicit length is needed because the zero bytes would otherwise end the string after
  // "0123".
  EXPECT_EQ(ReadFile("e"), std::string("0123\0\0", 6));
  Stream r;
  ASSERT_TRUE(bOpen(r, "e", GENERIC_READ, OPEN_EXISTING));
  // The seek works on a read-only stream, so this failure comes from the cut itself and carries
  // 28004 instead of 28005.
  EXPECT_FALSE(r->bSetEnd(2, 0));
  EXPECT_TRUE(bHasMessage(r.error(), 28004));
  EXPECT_NE(r.error().nGetSystemCode(), 0u);
}

// Five bytes extended by 3 make 8, with zeros at 5 to 7. An extension that works by writing a zero
// as the new last byte must skip that step when there is nothing to add, or it would overwrite
// data.
TEST_F(FileStreamTest, ExtendAddsZerosAndNeverWritesInsideTheFile) {
  WriteFile("x", "abcde");
  Stream s;
  ASSERT_TRUE(bOpen(s, "x", kReadWrite, OPEN_EXISTING));
  EXPECT_TRUE(s->bExtend(3));
  EXPECT_EQ(s->qwGetSize(), 8);
  // Nothing to add: the last byte stays data.
  EXPECT_TRUE(s->bExtend(0));
  EXPECT_EQ(s.error().nGetLevel(), 1);
  // Makes the last byte something other than zero, so that a zero written by the next call would
  // be noticed in the content below.
  ASSERT_TRUE(s->bWriteAt(7, "Z", 1, nullptr));
  EXPECT_TRUE(s->bExtend(0));
  // A negative count is refused.
  EXPECT_FALSE(s->bExtend(-2));
  EXPECT_EQ(s.error().nGetLevel(), 3);
  EXPECT_EQ(s.error().nGetSystemCode(), kErrorInvalidParameter);
  s->Close();
  EXPECT_EQ(ReadFile("x"), std::string("abcde\0\0Z", 8));
}

// Pre-allocation sets the size exactly: it grows with zeros, cuts when the new size is smaller and
// must leave existing bytes alone when the size is already reached. Three files cover growth,
// small changes and a large file whose content is checked.
TEST_F(FileStreamTest, PreallocateReservesZerosAndKeepsExistingData) {
  WriteFile("p", "xxxxxxxxxx");
  Stream s;
  ASSERT_TRUE(bOpen(s, "p", kReadWrite, OPEN_EXISTING));
  EXPECT_TRUE(s->bPreallocate(100000));
  EXPECT_EQ(s->qwGetSize(), 100000);
  struct stat st;
  ASSERT_EQ(fstat(s->hGetHandle(), &st), 0);
  // st_blocks counts units of 512 bytes. A file that merely had its size set would be sparse and
  // show far fewer blocks than its size suggests.
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, 100000) << "the blocks are reserved";
  // Reaching the size already: no zero byte over the data.
  ASSERT_TRUE(s->bWriteAt(99999, "L", 1, nullptr));
  EXPECT_TRUE(s->bPreallocate(100000));
  // A smaller size cuts the file there and keeps its last byte.
  EXPECT_TRUE(s->bPreallocate(5));
  EXPECT_TRUE(s->bPreallocate(0));
  EXPECT_EQ(s->qwGetSize(), 0);
  s->Close();
  WriteFile("q", "0123456789");
  Stream t;
  ASSERT_TRUE(bOpen(t, "q", kReadWrite, OPEN_EXISTING));
  // Ten bytes stay ten, then 4 cuts the file and 6 grows it again. The last two bytes must be
  // zeros and not the old '4' and '5'.
  EXPECT_TRUE(t->bPreallocate(10));
  EXPECT_TRUE(t->bPreallocate(4));
  EXPECT_TRUE(t->bPreallocate(6));
  t->Close();
  EXPECT_EQ(ReadFile("q"), std::string("0123\0\0", 6));
  Stream u;
  WriteFile("big", "abc");
  ASSERT_TRUE(bOpen(u, "big", kReadWrite, OPEN_EXISTING));
  ASSERT_TRUE(u->bPreallocate(100000));
  ASSERT_TRUE(u->bWriteAt(99999, "L", 1, nullptr));
  ASSERT_TRUE(u->bPreallocate(100000));
  u->Close();
  std::string sBig = ReadFile("big");
  ASSERT_EQ(sBig.size(), 100000u);
  EXPECT_EQ(sBig.substr(0, 3), "abc");
  EXPECT_EQ(sBig[99999], 'L');
  // Searching from index 3 and finding the first non-zero byte at 99999 proves that the whole gap
  // between "abc" and "L" is zero.
  EXPECT_EQ(sBig.find_first_not_of('\0', 3), 99999u);
}

// ---- Locks ------------------------------------------------------------------------

TEST_F(FileStreamTest, RegionLocksExcludeAnotherStreamOfTheProcess) {
  WriteFile("l", std::string(100, 'l'));
  Stream a, b;
  ASSERT_TRUE(bOpen(a, "l", kReadWrite, OPEN_EXISTING));
  ASSERT_TRUE(bOpen(b, "l", kReadWrite, OPEN_EXISTING));
  // Regions are given as start and length. Stream a holds bytes 0 to 9, so (5, 10) overlaps it and
  // is refused, while (10, 10) begins right behind it.
  EXPECT_TRUE(a->bLockRegion(0, 10));
  EXPECT_FALSE(b->bLockRegion(5, 10));
  EXPECT_EQ(b.error().nGetSystemCode(), kErrorLockViolation);
  EXPECT_TRUE(bHasMessage(b.error(), 28145));
  EXPECT_NE(U8(b.error().pszGetUserMessage()).find("10"), std::string::npos);
  EXPECT_TRUE(b->bLockRegion(10, 10)) << "no overlap";
  EXPECT_FALSE(b->bLockFile(9, 1));
  EXPECT_EQ(b.error().nGetLevel(), 1) << "the plain lock records no error";
  EXPECT_EQ(nGetLastErrorCode(), kErrorLockViolation);
  // Closing another descriptor of the file keeps the locks (they are the
  // stream's, not the process's).
  {
    Stream c;
    // Traditional POSIX record locks would fail here: they belong to the process, do not conflict
    // inside it, and all go when any descriptor of the file is closed.
    ASSERT_TRUE(bOpen(c, "l", GENERIC_READ, OPEN_EXISTING));
  }
  EXPECT_FALSE(b->bLockFile(0, 1));
  EXPECT_TRUE(a->bUnlockRegion(0, 10));
  EXPECT_TRUE(b->bLockFile(0, 5));
  EXPECT_TRUE(b->bUnlockFile(0, 5));
  // In a POSIX lock request a length of 0 means up to the end of the file, so this case needs
  // handling of its own. That b can lock byte 0 next shows that nothing was taken.
  EXPECT_TRUE(a->bLockFile(0, 0)) << "zero bytes lock nothing";
  EXPECT_TRUE(b->bLockFile(0, 1));
}

// POSIX grants a write lock only on a descriptor open for writing. A read-only stream therefore
// gets access denied for an exclusive region, yet can hold a shared header lock.
TEST_F(FileStreamTest, ExclusiveLocksNeedWriteAccessHere) {
  WriteFile("l", "abc");
  Stream r;
  ASSERT_TRUE(bOpen(r, "l", GENERIC_READ, OPEN_EXISTING));
  EXPECT_FALSE(r->bLockRegion(0, 1));
  EXPECT_EQ(r.error().nGetSystemCode(), kErrorAccessDenied);
  EXPECT_TRUE(r->bLockHeader(true, false)) << "a shared lock needs read access only";
}

// For bLockHeader the first argument chooses lock or unlock and the second exclusive or shared.
// Unlike the region locks, which fail at once, an exclusive header lock blocks until the other
// stream lets go, so the wait needs a second thread.
TEST_F(FileStreamTest, HeaderLockWaitsForTheOtherStream) {
  WriteFile("h", "header");
  Stream a, b;
  ASSERT_TRUE(bOpen(a, "h", kReadWrite, OPEN_EXISTING));
  ASSERT_TRUE(bOpen(b, "h", kReadWrite, OPEN_EXISTING));
  // Shared header locks go together.
  EXPECT_TRUE(a->bLockHeader(true, false));
  EXPECT_TRUE(b->bLockHeader(true, false));
  EXPECT_FALSE(a->bLockFile(0, 1)) << "b holds byte 0 shared";
  // Both shared locks have to go before the exclusive part; one left on b would make a's exclusive
  // request wait for good in this single thread.
  EXPECT_TRUE(b->bLockHeader(false, false));
  EXPECT_TRUE(a->bLockHeader(false, false));
  // An exclusive header lock waits until the holder lets go.
  ASSERT_TRUE(a->bLockHeader(true, true));
  // Atomic because the main thread reads it while the waiter may be writing it.
  std::atomic<bool> bGot{false};
  std::thread waiter([&] {
    bool b1 = b->bLockHeader(true, true);
    bGot = b1;
  });
  // Gives the waiter time to reach the lock. If the thread starts late, bGot is still false, so a
  // slow machine cannot make the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(bGot.load());
  // Must come before the join, since the waiter ends only once it has the lock.
  EXPECT_TRUE(a->bLockHeader(false, true));
  waiter.join();
  EXPECT_TRUE(bGot.load());
  EXPECT_FALSE(a->bLockFile(1, 1)) << "b now holds bytes 0 and 1";
}

// ---- Lines ----------------------------------------------------------------------

std::vector<std::string> ReadLines(IXStream *s, int nSize, uint32_t nFlags, std::vector<bool> *pTruncated) {
  std::vector<std::string> lines;
  std::vector<char> buffer(static_cast<size_t>(nSize));
  bool bTruncated = false;
  // Stops at the first false answer, normally the end of the file. The limit of 1000 turns a read
  // that would go on without progress into a failed comparison instead of a hang.
  for (int i = 0; i < 1000 && s->bReadLineA(buffer.data(), nSize, &bTruncated, nFlags); ++i) {
    lines.emplace_back(buffer.data());
    if (pTruncated) pTruncated->push_back(bTruncated);
  }
  return lines;
}

TEST_F(FileStreamTest, LinesEndAtCrLfOrLoneCrOrLfAsTheFlagsSay) {
  // Lengths chosen around a piece of 80 bytes: after 79 characters the CR is the last byte of one
  // piece and the LF the first of the next, so the pair has to be recognised across the boundary.
  const std::string s79(79, 'q');
  const std::string s80(80, 'r');
  struct {
    const char *pszName;
    std::string sBytes;
    uint32_t nFlags;
    std::vector<std::string> lines;
  } aCases[] = {
      {"lone CR and LF end lines", "a\rb\n", 0, {"a", "b"}},
      // Flag 1: a lone CR is data, CR LF and a lone LF end the line (the lone
      // LF used to be kept as data).
      {"lone CR is data, LF ends the line with flag 1", "a\rb\n", 1, {"a\rb"}},
      {"lone LF and CR LF end lines with flag 1", "x\ny\r\n\rz\n", 1, {"x", "y", "\rz"}},
      {"CR LF", "a\r\nb\r\n", 0, {"a", "b"}},
      {"CR LF with flag 1", "a\r\nb\r\nc", 1, {"a", "b", "c"}},
      {"empty lines", "x\n\ny", 0, {"x", "", "y"}},
      {"CR LF across two pieces", s79 + "\r\nnext", 0, {s79, "next"}},
      {"CR LF across two pieces, flag 1", s79 + "\r\nnext", 1, {s79, "next"}},
      {"lone CR closing a piece", s79 + "\rz", 0, {s79, "z"}},
      {"CR closing a piece is data with flag 1", s79 + "\rz", 1, {s79 + "\rz"}},
      {"CR closing the file", "ab\r", 0, {"ab"}},
      {"a last line of exactly one piece", s80, 0, {s80}},
      {"two pieces and a line end", s80 + s80 + "\n" + "t", 0, {s80 + s80, "t"}},
      {"an empty file", "", 0, {}},
  };
  int i = 0;
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    std::string sName = "lines" + std::to_string(i++);
    WriteFile(sName, c.sBytes);
    Stream s;
    ASSERT_TRUE(bOpen(s, sName, GENERIC_READ, OPEN_EXISTING));
    // The buffer of 400 is larger than the longest line here, 160 characters, so line ends alone
    // split the text and no line comes back cut.
    EXPECT_EQ(ReadLines(s.get(), 400, c.nFlags, nullptr), c.lines);
  }
}

// One unit of the buffer goes to the terminator, so 50 takes 49 characters: the 100-character line
// comes as 49, 49 and 2. The truncated flag is true while the line goes on and false for its last
// piece, which lets a caller join the pieces.
TEST_F(FileStreamTest, ALongLineComesInPiecesThatFitTheBuffer) {
  std::string sLine;
  for (int i = 0; i < 100; ++i) sLine += static_cast<char>('A' + i % 26);
  WriteFile("long", sLine + "\nend\n");
  Stream s;
  ASSERT_TRUE(bOpen(s, "long", GENERIC_READ, OPEN_EXISTING));
  std::vector<bool> truncated;
  std::vector<std::string> lines = ReadLines(s.get(), 50, 0, &truncated);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], sLine.substr(0, 49));
  EXPECT_EQ(lines[1], sLine.substr(49, 49));
  EXPECT_EQ(lines[2], sLine.substr(98));
  EXPECT_EQ(lines[3], "end");
  EXPECT_EQ(truncated, (std::vector<bool>{true, true, false, false}));
}

TEST_F(FileStreamTest, LinePositionsAndWideLines) {
  WriteFile("pos", "ab\r\ncd");
  Stream s;
  ASSERT_TRUE(bOpen(s, "pos", GENERIC_READ, OPEN_EXISTING));
  char a[10];
  bool bTruncated = true;
  ASSERT_TRUE(s->bReadLineA(a, 10, &bTruncated, 0));
  EXPECT_FALSE(bTruncated);
  // Two characters and the two bytes of CR LF. The stream may read ahead to find the line end, but
  // its position must be corrected so that other reads can follow.
  EXPECT_EQ(s->qwGetPosition(), 4) << "right behind the line end";
  s->Close();

  std::u16string sWide = u"\x00E9t\x00E9\r\nx\ny";
  // Writes the raw bytes of the UTF-16 units, two for each, which is the form bReadLineW expects.
  WriteFile("wide", std::string(reinterpret_cast<const char *>(sWide.data()), sWide.size() * 2));
  Stream w;
  ASSERT_TRUE(bOpen(w, "wide", GENERIC_READ, OPEN_EXISTING));
  char16_t aw[20];
  ASSERT_TRUE(w->bReadLineW(aw, 20, nullptr, 0));
  EXPECT_EQ(std::u16string(aw), u"\x00E9t\x00E9");
  // Positions count bytes: three characters with CR and LF are five units, so 10.
  EXPECT_EQ(w->qwGetPosition(), 10);
  ASSERT_TRUE(w->bReadLineW(aw, 20, nullptr, 0));
  EXPECT_EQ(std::u16string(aw), u"x");
  ASSERT_TRUE(w->bReadLineW(aw, 20, nullptr, 0));
  EXPECT_EQ(std::u16string(aw), u"y");
  // The last line, "y", had no line end and was still delivered; the false answer comes with the
  // call after it.
  EXPECT_FALSE(w->bReadLineW(aw, 20, nullptr, 0));
}

// ---- Formatted writes -----------------------------------------------------------------

TEST_F(FileStreamTest, FormattedWritesNarrowAndWide) {
  Stream s;
  ASSERT_TRUE(bOpen(s, "fmt", kReadWrite, CREATE_ALWAYS));
  EXPECT_TRUE(s->bPrintfA("%d-%s-%.2f|", 5, "x", 2.5));
  // In the wide format %s takes a UTF-16 string, not a narrow one.
  EXPECT_TRUE(s->bPrintfW(u"%s=%d", u"k\x00E9", 7));
  std::string sLong(2000, 'z');
  EXPECT_TRUE(s->bPrintfA("%s", sLong.c_str()));
  s->Close();
  std::string sFile = ReadFile("fmt");
  EXPECT_EQ(sFile.substr(0, 9), "5-x-2.50|");
  // The narrow part takes 9 bytes and the wide one four units, 8 bytes, so one file holds both
  // encodings back to back and is taken apart by these offsets.
  std::u16string sWide(reinterpret_cast<const char16_t *>(sFile.data() + 9), 4);
  EXPECT_EQ(sWide, u"k\x00E9=7");
  EXPECT_EQ(sFile.size(), 9u + 8u + 1023u) << "longer output is cut at 1023";
}

TEST_F(FileStreamTest, FormattedNumbersIgnoreTheProcessLocale) {
  CDecimalCommaLocale locale;
  if (!locale.bActive()) GTEST_SKIP() << "no locale with a decimal comma, none could be built";
  char aCheck[16];
  // Confirms with the C library that the locale really writes a comma. Without this the test would
  // pass even if the locale had no effect.
  std::snprintf(aCheck, sizeof aCheck, "%.2f", 2.5);
  ASSERT_STREQ(aCheck, "2,50") << "the process locale writes a decimal comma";
  Stream s;
  ASSERT_TRUE(bOpen(s, "fmt", kReadWrite, CREATE_ALWAYS));
  EXPECT_TRUE(s->bPrintfA("%.2f|%g|%e|", 2.5, 0.25, 1.5));
  EXPECT_TRUE(s->bPrintfW(u"%.2f|%g", 2.5, 0.25));
  s->Close();
  std::string sFile = ReadFile("fmt");
  const std::string sNarrow = "2.50|0.25|1.500000e+00|";
  // Must hold before the subtraction below, which would wrap around for a shorter file.
  ASSERT_GE(sFile.size(), sNarrow.size());
  EXPECT_EQ(sFile.substr(0, sNarrow.size()), sNarrow);
  std::u16string sWide(reinterpret_cast<const char16_t *>(sFile.data() + sNarrow.size()),
                       (sFile.size() - sNarrow.size()) / 2);
  EXPECT_EQ(sWide, u"2.50|0.25");
}

// ---- Copies -----------------------------------------------------------------------

std::string Pattern(size_t n) {
  // The i / 251 term shifts the letters by one every 251 bytes. With i * 7 alone the text would
  // repeat every 26 bytes and hide a misplaced block: byte 0 is 'a', and byte 260, also a multiple
  // of 26, is 'b'.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// A count of -1 copies to the end. Meeting the end earlier is a success too: from 199990 a request
// for 100 moves 10 bytes and answers true. The source must then stand right behind the last byte
// copied, here at 200000.
TEST_F(FileStreamTest, CopiesMoveTheCountAndEndWellAtEndOfFile) {
  const std::string sSource = Pattern(200000);
  WriteFile("src", sSource);
  struct {
    const char *pszName;
    int64_t nStart, nCount;
    size_t nFrom, nLength;
  } aCases[] = {
      {"to the end from the position", 100, -1, 100, 199900},
      {"a count", 0, 50, 0, 50},
      {"several buffers", 5, 150000, 5, 150000},
      {"end of file ends the copy well", 199990, 100, 199990, 10},
      {"nothing", 10, 0, 10, 0},
      {"at the end", 200000, -1, 0, 0},
  };
  int i = 0;
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    Stream from, to;
    ASSERT_TRUE(bOpen(from, "src", GENERIC_READ, OPEN_EXISTING));
    std::string sName = "dst" + std::to_string(i++);
    ASSERT_TRUE(bOpen(to, sName, GENERIC_WRITE, CREATE_ALWAYS));
    ASSERT_TRUE(from->bSeek(c.nStart, FILE_BEGIN));
    EXPECT_TRUE(from->bCopyTo(to.get(), c.nCount));
    EXPECT_EQ(from->qwGetPosition(), c.nStart + static_cast<int64_t>(c.nLength));
    to->Close();
    EXPECT_EQ(ReadFile(sName), sSource.substr(c.nFrom, c.nLength));
  }
}

TEST_F(FileStreamTest, CopyFailuresAndOutOfMemory) {
  WriteFile("src", "0123456789");
  Stream from, to;
  ASSERT_TRUE(bOpen(from, "src", GENERIC_READ, OPEN_EXISTING));
  // Created but opened for reading, so the copy can read its source and fails at the first write.
  ASSERT_TRUE(bOpen(to, "dst", GENERIC_READ, CREATE_ALWAYS));
  EXPECT_FALSE(from->bCopyTo(to.get(), -1)) << "the destination cannot be written";
  // The failed write is recorded on the destination, so a caller has to look at both streams to
  // learn why a copy failed.
  EXPECT_TRUE(bHasMessage(to.error(), 28008));

  Stream fresh;
  ASSERT_TRUE(bOpen(fresh, "src", GENERIC_READ, OPEN_EXISTING));
  Stream sink;
  ASSERT_TRUE(bOpen(sink, "sink", GENERIC_WRITE, CREATE_ALWAYS));
  // Both streams are already open at this point, so the first allocation to fail is one made by
  // the copy.
  platform::testing::FailAllocationsAfter(0);
  bool bCopied = fresh->bCopyTo(sink.get(), -1);
  // Switched off right after the call, so that reading the error and everything later allocates
  // normally again.
  platform::testing::ResetAllocationFailures();
  EXPECT_FALSE(bCopied);
  EXPECT_EQ(fresh.error().nGetErrorId(), kOutOfMemoryErrorId);
  EXPECT_EQ(fresh.error().nGetSystemCode(), 14u);
}

TEST_F(FileStreamTest, CopyRangeToFileAndAppendFromFile) {
  WriteFile("src", "0123456789abcdefghij");
  Stream s;
  ASSERT_TRUE(bOpen(s, "src", kReadWrite, OPEN_EXISTING));
  // Start 5 and count 6 give "56789a". The append calls read the same way, as start and count in
  // the other file: (2, 3) adds "CDE" and (6, -1) adds the rest, "GH".
  EXPECT_TRUE(s->bCopyRangeToFile(WPath("part").c_str(), 5, 6));
  EXPECT_EQ(ReadFile("part"), "56789a");
  WriteFile("more", "ABCDEFGH");
  EXPECT_TRUE(s->bAppendFromFile(WPath("more").c_str(), 2, 3));
  EXPECT_TRUE(s->bAppendFromFile(WPath("more").c_str(), 6, -1));
  s->Close();
  EXPECT_EQ(ReadFile("src"), "0123456789abcdefghijCDEGH");

  Stream t;
  ASSERT_TRUE(bOpen(t, "src", kReadWrite, OPEN_EXISTING));
  EXPECT_FALSE(t->bAppendFromFile(WPath("missing").c_str(), 0, -1));
  // The failure happened on the other file, but it is reported on the stream the call was made on,
  // as that is the one the caller can reach.
  EXPECT_EQ(t.error().nGetSystemCode(), kErrorFileNotFound);
  EXPECT_TRUE(bHasMessage(t.error(), 28139));
  EXPECT_FALSE(t->bCopyRangeToFile(WPath("no/dir/x").c_str(), 0, 3));
  EXPECT_TRUE(bHasMessage(t.error(), 28140));

  // A copy that fails removes the new file.
  Stream w;
  ASSERT_TRUE(bOpen(w, "src", GENERIC_WRITE, OPEN_EXISTING));
  // The source is write-only, so the new file can be created before the first read is refused. The
  // error is the read's, and the half-made file must not stay on disk.
  EXPECT_FALSE(w->bCopyRangeToFile(WPath("gone").c_str(), 0, 3));
  EXPECT_EQ(w.error().nGetSystemCode(), kErrorAccessDenied);
  EXPECT_TRUE(bHasMessage(w.error(), 28003));
  EXPECT_FALSE(bExists("gone"));
}

// The stream opened for the other file used to be held by a hand-paired
// add-reference and release: when recording an error threw std::bad_alloc it
// leaked, with its descriptor.
TEST_F(FileStreamTest, FileToFileCopiesReleaseTheOtherStreamWhenRecordingThrows) {
  WriteFile("src", "0123456789");
  WriteFile("more", "ABCDEFGH");
  const std::u16string sPart = WPath("part"), sMore = WPath("more");
  struct Case {
    const char *pszName;
    uint32_t nAccess;  // of the stream the call is made on, opened on "src"
    std::function<bool(IXStream *)> call;
    // The answer expected when no allocation fails, which is false for the two cases whose access
    // does not allow the copy.
    bool bAnswer;
  } const cases[] = {
      {"copy range", GENERIC_READ, [&](IXStream *p) { return p->bCopyRangeToFile(sPart.c_str(), 2, 5); }, true},
      {"copy range, the read fails", GENERIC_WRITE,
       [&](IXStream *p) { return p->bCopyRangeToFile(sPart.c_str(), 2, 5); }, false},
      {"append", kReadWrite, [&](IXStream *p) { return p->bAppendFromFile(sMore.c_str(), 1, 3); }, true},
      {"append, the write fails", GENERIC_READ,
       [&](IXStream *p) { return p->bAppendFromFile(sMore.c_str(), 1, 3); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    rurir::testing::nSweepFaults<rurir::testing::ModuleAllocationFaults>([&](auto &run) {
      // Restores the source for each run, because an append in the run before may have changed it.
      WriteFile("src", "0123456789");
      const int nDescriptors = nOpenDescriptors();
      {
        Stream s;
        ASSERT_TRUE(bOpen(s, "src", c.nAccess, OPEN_EXISTING));
        bool bThrown = false, bAnswer = false;
        // An exception is an accepted outcome here; what matters is that the stream opened inside
        // the call is released while it passes through.
        try {
          bAnswer = run.Armed([&] { return c.call(s.get()); });
        } catch (const std::bad_alloc &) {
          bThrown = true;
        }
        // In the cases that expect false, a failed allocation can lead to the same answer. That
        // does not end the sweep early, which goes on until a run meets no fault.
        run.SetSucceeded(!bThrown && bAnswer == c.bAnswer);
      }
      // Counted after the inner block, when the stream of the run itself is gone, so any
      // difference comes from a stream opened inside the call.
      EXPECT_EQ(nOpenDescriptors(), nDescriptors) << "a stream's descriptor was left open";
    });
  }
}

// ---- Paths and helpers ----------------------------------------------------------------

TEST_F(FileStreamTest, PathsAreStoredFullAndLexically) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  WriteFile("sub/f", "1");
  char aOld[4096];
  ASSERT_NE(getcwd(aOld, sizeof aOld), nullptr);
  ASSERT_EQ(chdir(Path("sub").c_str()), 0);
  Stream s;
  // No directory "x" exists, and the system would refuse the path as written. It opens because
  // "x/.." is removed as text beforehand.
  bool bOpened = s->bOpen(u"./x/../f", GENERIC_READ, 0, OPEN_EXISTING, 0, nullptr);
  // The working directory belongs to the whole process, so it is put back before the assertion on
  // the open, which could leave the test early. The stored path is checked from here on and must
  // not depend on it.
  ASSERT_EQ(chdir(aOld), 0);
  ASSERT_TRUE(bOpened);
  EXPECT_EQ(U8(s->pszGetPath()), Path("sub/f"));
  EXPECT_EQ(U8(s->pszGetName()), Path("sub/f"));
  char16_t aOut[260];
  ASSERT_TRUE(s->bGetPathFromHandle(aOut));
  char aReal[4096];
  // The path from the handle has symbolic links resolved, unlike the stored one, so it is compared
  // with realpath in case the temporary directory lies behind a link.
  ASSERT_NE(realpath(Path("sub/f").c_str(), aReal), nullptr);
  EXPECT_EQ(U8(aOut), aReal);
  // A removed file keeps its name, without the kernel's mark.
  ASSERT_EQ(unlink(Path("sub/f").c_str()), 0);
  // Linux adds " (deleted)" to the link of a removed file that is still open; the answer must come
  // without it.
  ASSERT_TRUE(s->bGetPathFromHandle(aOut));
  EXPECT_EQ(U8(aOut), aReal);
}

TEST_F(FileStreamTest, ALongPathMovesToTheHeapPartWithoutAPrefix) {
  // Directories of 100 characters, then a name up to 300 in all.
  std::string sName = std::string(100, 'a');
  ASSERT_EQ(mkdir(Path(sName).c_str(), 0755), 0);
  sName += "/" + std::string(100, 'b');
  ASSERT_EQ(mkdir(Path(sName).c_str(), 0755), 0);
  sName += "/";
  // Fills the last name so that the whole path is exactly 300 characters, however long the
  // temporary directory's name is. Splitting it over three names keeps each below the usual limit
  // of 255.
  sName += std::string(300 - Path(sName).size(), 'c');
  ASSERT_EQ(Path(sName).size(), 300u);
  Stream s;
  ASSERT_TRUE(bOpen(s, sName, kReadWrite, CREATE_ALWAYS));
  EXPECT_EQ(U8(s->pszGetPath()), Path(sName));
  EXPECT_EQ(std::u16string(s->pszGetPath()).size(), 300u);
  EXPECT_FALSE(bHasLongPathPrefix(s->pszGetPath()));
  char16_t aOut[260];
  EXPECT_FALSE(s->bGetPathFromHandle(aOut)) << "does not fit 260 units";
  EXPECT_TRUE(s->bWrite("x", 1, nullptr));
  s->Close();
  EXPECT_EQ(ReadFile(sName), "x");
}

TEST(LongPath, ReserveAndLength) {
  rurir::testing::BindTestHostServices();
  CLongPath path;
  EXPECT_EQ(std::u16string(path.pszGet()), u"");
  ASSERT_TRUE(path.SetFullPath(u"/a/b/../c"));
  EXPECT_EQ(std::u16string(path.pszGet()), u"/a/c");
  EXPECT_FALSE(path.bIsLong());
  // Reserving less than the current length cuts the text: "/a/c" with 2 becomes "/a".
  char16_t *p = path.Reserve(2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::u16string(path.pszGet()), u"/a") << "cut at n";
  p = path.Reserve(400);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(path.bIsLong());
  EXPECT_EQ(std::u16string(path.pszGet()), u"/a") << "the text moved along";
  // Writes through the pointer do not update the length, so nSetLength has to follow before the
  // path is used as text again.
  for (int i = 2; i < 400; ++i) p[i] = u'z';
  EXPECT_EQ(path.nSetLength(400), 400);
  EXPECT_EQ(path.nGetLength(), 400);
  EXPECT_EQ(path.nSetLength(3), 3);
  EXPECT_EQ(std::u16string(path.pszGet()), u"/az");
  // The text is short again, and making it full brings it back from the heap part.
  ASSERT_TRUE(path.MakeFull());
  EXPECT_EQ(std::u16string(path.pszGet()), u"/az");
  EXPECT_FALSE(path.bIsLong());
  EXPECT_FALSE(path.SetFullPath(u""));
  EXPECT_EQ(std::u16string(path.pszGet()), u"/az") << "a failure changes nothing";
}

// No file has to exist for these. Going above the root stays at "/", a trailing slash is kept,
// "/a/b/.." ends without one, and "..." is an ordinary name.
TEST(FileHelpers, FullPathsAreMadeLexically) {
  struct {
    const char16_t *psz;
    const char16_t *pszFull;
  } aCases[] = {{u"/a/b/c", u"/a/b/c"},     {u"/a/./b//c", u"/a/b/c"}, {u"/a/b/../../..", u"/"},
                {u"/a/b/", u"/a/b/"},       {u"//x", u"/x"},          {u"/", u"/"},
                {u"/a/..", u"/"},           {u"/a/b/..", u"/a"},      {u"/a/.../b", u"/a/.../b"}};
  for (const auto &c : aCases) {
    char16_t a[64];
    uint32_t n = dwGetFullPathName(c.psz, 64, a);
    EXPECT_EQ(std::u16string(a), c.pszFull) << U8(c.psz);
    // When the result fits, the answer is its length without the terminator.
    EXPECT_EQ(n, std::u16string(c.pszFull).size());
  }
  char16_t aSmall[4];
  // When it does not fit, the answer counts the terminator: 7 characters need 8 units. A caller
  // can tell the cases apart because this value exceeds what a successful call returns for the
  // buffer.
  EXPECT_EQ(dwGetFullPathName(u"/abcdef", 4, aSmall), 8u) << "the units needed";
  EXPECT_EQ(dwGetFullPathName(u"", 4, aSmall), 0u);
  char16_t aCwd[261];
  ASSERT_TRUE(bGetCurrentDirectory(aCwd));
  char16_t aRel[600];
  ASSERT_GT(dwGetFullPathName(u"rel/../name", 600, aRel), 0u);
  // At the root the current directory already ends in a slash, and adding another would expect
  // "//name".
  std::u16string sExpected = std::u16string(aCwd) + (std::u16string(aCwd) == u"/" ? u"" : u"/") + u"name";
  EXPECT_EQ(std::u16string(aRel), sExpected);
  // A lone surrogate is no file name.
  EXPECT_FALSE(rurir::bDeleteFile(u"/tmp/\xD800"));
  EXPECT_EQ(nGetLastErrorCode(), kErrorInvalidName);
}

TEST(FileHelpers, TextHelpers) {
  EXPECT_TRUE(bIsUNCPath(u"\\\\server\\share"));
  // A server without a share is not enough for a UNC path.
  EXPECT_FALSE(bIsUNCPath(u"\\\\server"));
  EXPECT_FALSE(bIsUNCPath(u"/srv/share"));
  EXPECT_FALSE(bIsUNCPath(nullptr));
  EXPECT_TRUE(bHasLongPathPrefix(u"\\\\?\\C:\\x"));
  EXPECT_TRUE(bHasLongPathPrefix(u"\\\\?\\"));
  EXPECT_FALSE(bHasLongPathPrefix(u"\\\\?"));
  EXPECT_FALSE(bHasLongPathPrefix(u"/x"));
  CTString path(u"/tmp");
  // Despite its name it appends a slash here, and only if none is there. An empty path stays
  // empty, since a lone slash would turn it into the root.
  AppendBackslash(path);
  EXPECT_EQ(std::u16string(path.pszGet()), u"/tmp/");
  AppendBackslash(path);
  EXPECT_EQ(std::u16string(path.pszGet()), u"/tmp/");
  CTString empty;
  AppendBackslash(empty);
  EXPECT_TRUE(empty.bIsEmpty());

  rurir::testing::BindTestHostServices();
  CSharedString text(u"C:\\x");
  EXPECT_EQ(nAddLongPathPrefix(text), kSharedOk);
  EXPECT_EQ(std::u16string(text.pszGet()), u"\\\\?\\C:\\x");
  CSharedString none;
  EXPECT_EQ(nAddLongPathPrefix(none), kSharedOk);
  // An empty text gets the prefix as well, so the result is the prefix alone.
  EXPECT_EQ(std::u16string(none.pszGet()), u"\\\\?\\");

  char16_t a[IXStream::kFormatUnits];
  // The function under test takes a va_list, which only a variadic caller can build; the lambda
  // serves as that caller.
  auto nFormat = [&](const char16_t *pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    int n = nVFormatTextW(a, pszFormat, args);
    va_end(args);
    return n;
  };
  EXPECT_EQ(nFormat(u"%s-%d", u"x", 42), 4);
  EXPECT_EQ(std::u16string(a), u"x-42");
  std::u16string sLong(3000, u'w');
  // Output that is too long is cut, and the answer is the 1023 units kept, not the 3000 wanted.
  EXPECT_EQ(nFormat(u"%s", sLong.c_str()), 1023);
}

TEST_F(FileStreamTest, DriveTypesAndDeletion) {
  // Which type the temporary directory has depends on the machine, so two are accepted and the
  // later checks compare with this answer instead of a fixed one.
  int nTmp = rurir::nGetDriveType(U16(m_sDir).c_str());
  EXPECT_TRUE(nTmp == DRIVE_FIXED || nTmp == DRIVE_RAMDISK) << nTmp;
  EXPECT_EQ(rurir::nGetDriveType(WPath("not/yet/there.txt").c_str()), nTmp) << "the nearest existing parent";
  // Trailing blanks and tabs are ignored; otherwise the path would name something that does not
  // exist.
  EXPECT_EQ(rurir::nGetDriveType((U16(m_sDir) + u"  \t").c_str()), nTmp);
  if (access("/dev/shm", F_OK) == 0) {
    EXPECT_EQ(rurir::nGetDriveType(u"/dev/shm"), DRIVE_RAMDISK);
  }
  EXPECT_EQ(rurir::nGetDriveType(u"/"), rurir::nGetDriveType(u"/"));

  WriteFile("del", "x");
  EXPECT_TRUE(rurir::bDeleteFile(WPath("del").c_str()));
  EXPECT_FALSE(bExists("del"));
  EXPECT_FALSE(rurir::bDeleteFile(WPath("del").c_str()));
  EXPECT_EQ(nGetLastErrorCode(), kErrorFileNotFound);
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  // Deleting covers files only: a directory is refused with access denied, even when it is empty.
  EXPECT_FALSE(rurir::bDeleteFile(WPath("d").c_str()));
  EXPECT_EQ(nGetLastErrorCode(), kErrorAccessDenied);
}

// ---- Proxy -----------------------------------------------------------------------

TEST_F(FileStreamTest, ProxyWithoutTargetAnswersQuietly) {
  CXStreamProxy proxy;
  proxy.Close();
  EXPECT_EQ(proxy.pszGetPath(), nullptr);
  EXPECT_FALSE(proxy.bIsOpen());
  // Without a target there is no error object either, so callers have to expect null here.
  EXPECT_EQ(proxy.pclGetError(), nullptr);
  EXPECT_EQ(proxy.dwGetAccess(), 0u);
  char a[4];
  EXPECT_FALSE(proxy.bRead(a, 4, nullptr));
  EXPECT_EQ(proxy.qwGetSize(), -1);
}

TEST_F(FileStreamTest, ProxyCreatesItsTargetAndForwards) {
  WriteFile("src", "line one\nline two\n");
  CXStreamProxy proxy;
  ASSERT_TRUE(proxy.bOpen(WPath("src").c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(proxy.pclGetTarget(), nullptr);
  EXPECT_TRUE(proxy.bCreatedTarget());
  // The proxy created the target on opening and holds its one reference.
  EXPECT_EQ(proxy.pclGetTarget()->nGetKVRefCount(), 1);
  EXPECT_EQ(U8(proxy.pszGetPath()), Path("src"));
  EXPECT_EQ(proxy.dwGetAccess(), GENERIC_READ);
  char16_t aLine[40];
  bool bTruncated = true;
  // bReadLine reads UTF-16 units: the 8-bit text pairs up into them.
  EXPECT_TRUE(proxy.bReadLine(aLine, 40, &bTruncated));
  // The wide read above has used up part of the narrow text, so the stream goes back to the start.
  EXPECT_TRUE(proxy.bSeek(0, FILE_BEGIN));
  char aA[40];
  EXPECT_TRUE(proxy.bReadLineA(aA, 40, &bTruncated, 0));
  EXPECT_STREQ(aA, "line one");

  CXStreamProxy copy;
  ASSERT_TRUE(copy.bOpen(WPath("dst").c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0, nullptr));
  // Both ends are proxies, so the destination must be accepted through the interface as well. The
  // line just read leaves the position at 9, and the copy takes the rest, "line two".
  EXPECT_TRUE(proxy.bCopyTo(&copy, -1));
  copy.Close();
  EXPECT_EQ(ReadFile("dst"), "line two\n");

  // Another target: one more reference while held.
  IXStream *pOther = IXStream::pclCreate();
  pOther->AddRef();
  // Replaces the target the proxy had created. The proxy adds its own reference to the test's,
  // which makes 2, and ReleaseTarget later gives back that one alone.
  proxy.SetTarget(pOther);
  EXPECT_FALSE(proxy.bCreatedTarget());
  EXPECT_EQ(pOther->nGetKVRefCount(), 2);
  proxy.ReleaseTarget();
  EXPECT_EQ(pOther->nGetKVRefCount(), 1);
  EXPECT_EQ(proxy.pclGetTarget(), nullptr);
  // Gives back the reference the test took itself; the proxy has let go of its own already.
  pOther->nRelease();
}

}  // namespace
}  // namespace rurir
