// Binary and 8-bit text values loaded from files and saved to them: pieces,
// missing files and directories, values without data over existing files,
// NULL and empty values, and a file too large for a value.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "platform/LastError.h"
#include "support/ColumnValueFakes.h"
#include "support/FaultSweep.h"
#include "support/ValueEngineTest.h"
#include "values/ColumnValue.h"
#include "values/ValueFile.h"

namespace rurir {
namespace {

using Bytes = std::vector<uint8_t>;

// Widens char by char, which suits the plain ASCII paths built here. A byte above 0x7F would be
// sign-extended where char is signed.
std::u16string Wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Gives each test a fresh temporary directory. Tests name their files through Path(), which
// records them, because the directory can only be removed once it is empty.
class ValueFile : public testing::CValueEngineTest {
 protected:
  void SetUp() override {
    CValueEngineTest::SetUp();
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char aTemplate[] = "/tmp/rurir_valuefile_XXXXXX";
    ASSERT_NE(mkdtemp(aTemplate), nullptr);
    m_sDir = aTemplate;
  }
  void TearDown() override {
    // Files go first, then "sub", then the directory itself, since rmdir refuses one that still
    // has entries. Names recorded twice or not created, and a missing "sub", merely make a call
    // fail, and the results are ignored.
    for (const std::string &s : m_created) std::remove(s.c_str());
    rmdir((m_sDir + "/sub").c_str());
    rmdir(m_sDir.c_str());
    CValueEngineTest::TearDown();
  }
  // Only builds and records the name; the file appears when Write() or the code under test creates
  // it.
  std::string Path(const char *pszName) {
    std::string s = m_sDir + "/" + pszName;
    m_created.push_back(s);
    return s;
  }
  void Write(const std::string &sPath, const Bytes &bytes) {
    FILE *f = std::fopen(sPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  Bytes Read(const std::string &sPath) {
    Bytes bytes;
    FILE *f = std::fopen(sPath.c_str(), "rb");
    if (!f) return bytes;
    int ch;
    while ((ch = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
    return bytes;
  }
  // Copies the bytes out, so the result stays valid after the value changes or goes away. A size
  // of 0 gives an empty vector without reading through the pointer.
  static Bytes DataOf(const CTypedValue &value) {
    const void *p = nullptr;
    int n = 0;
    value->nGetData(&p);
    value->nGetDataSize(&n);
    const auto *b = static_cast<const uint8_t *>(p);
    return n > 0 ? Bytes(b, b + n) : Bytes();
  }
  std::string m_sDir;
  std::vector<std::string> m_created;
};

TEST_F(ValueFile, LoadsWholeFilesInPiecesAsBinaryOrText) {
  // 40000 is 2 * 16384 + 7232, so the sizes include an exact 16384 and one that is no multiple of
  // it.
  for (size_t nSize : {size_t(0), size_t(1), size_t(16384), size_t(40000)}) {
    Bytes content(nSize);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats. The first 0 is
    // at i = 219 (219 * 7 + 3 = 1536 = 6 * 256); a text load that stopped at a zero byte would
    // come out short there.
    for (size_t i = 0; i < nSize; ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
    std::string sPath = Path("load.bin");
    Write(sPath, content);

    CTypedValue binary;
    CErrorStatus status;
    ASSERT_TRUE(bLoadFileIntoValue(Wide(sPath).c_str(), binary, &status, true)) << nSize;
    EXPECT_EQ(binary.nGetType(), kHostBinary);
    EXPECT_FALSE(binary.bIsNull());
    EXPECT_EQ(DataOf(binary), content) << nSize;

    CTypedValue text;
    ASSERT_TRUE(bLoadFileIntoValue(Wide(sPath).c_str(), text, &status, false));
    EXPECT_EQ(text.nGetType(), kHostTextNarrow);
    Bytes textData = DataOf(text);  // the text's data carries its terminator
    // Even an empty file gives a text of size 1, the terminator alone.
    ASSERT_EQ(textData.size(), nSize + 1);
    textData.pop_back();
    EXPECT_EQ(textData, content);
    EXPECT_TRUE(status.bIsEmpty());
  }
}

TEST_F(ValueFile, TextLoadsAreWholeOrOutOfMemoryUnderAllocationFailures) {
  Bytes content(100);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>('a' + i % 26);
  const std::string sPath = Path("text.txt");
  Write(sPath, content);
  Bytes expected = content;
  expected.push_back(0);  // the text's data carries its terminator
  // The file's bytes and the text's copy of them are the host's blocks.
  using Faults = testing::HostBlockFaults;
  testing::nSweepFaults<Faults>([&](testing::TFaultRun<Faults> &run) {
    CTypedValue value;
    CErrorStatus status;
    // Only the load runs inside Armed; the checks build vectors of their own and stay outside it.
    const bool bLoaded = run.Armed([&] { return bLoadFileIntoValue(Wide(sPath).c_str(), value, &status, false); });
    if (!bLoaded) {
      EXPECT_EQ(status.nGetErrorId(), kOutOfMemoryErrorId) << "fault at " << run.nFailAt();
      // Untouched, NULL or whole: never a text short of the file.
      const bool bText = value.nGetType() == kHostTextNarrow;
      // After a failed load the type alone proves little: a narrow text is accepted only if it is
      // NULL or holds all 101 bytes.
      EXPECT_TRUE(!bText || value.bIsNull() || DataOf(value) == expected) << "fault at " << run.nFailAt();
      return false;
    }
    EXPECT_FALSE(value.bIsNull()) << "fault at " << run.nFailAt();
    EXPECT_EQ(DataOf(value), expected) << "fault at " << run.nFailAt();
    return true;
  });
}

TEST_F(ValueFile, OpenFailuresReportTheSystemsReasonAndLeaveTheValue) {
  // An existing directory, to be opened below as if it were a file.
  mkdir((m_sDir + "/sub").c_str(), 0700);
  struct {
    std::string sPath;
    // The code tells the cases apart: 2 for a missing file, 3 for a missing directory in the path,
    // 5 for a path that is itself a directory.
    uint32_t nSystemCode;
  } aCases[] = {
      {m_sDir + "/missing.bin", 2},
      {m_sDir + "/nodir/x.bin", 3},
      {m_sDir + "/sub", 5},
  };
  for (const auto &c : aCases) {
    CTypedValue value;
    // Gives the value a type the load would replace, so the check at the end of the loop can tell
    // that the failure left it alone.
    value.SetInt4(9);
    CErrorStatus status;
    EXPECT_FALSE(bLoadFileIntoValue(Wide(c.sPath).c_str(), value, &status, true)) << c.sPath;
    EXPECT_EQ(status.nGetErrorId(), 15) << c.sPath;
    std::u16string message(status.pclGetError()->pszGetUserMessage());
    EXPECT_NE(message.find(Wide(c.sPath)), std::u16string::npos) << "the path is named";
    EXPECT_NE(message.find(platform::pszSystemText(c.nSystemCode)), std::u16string::npos) << c.nSystemCode;
    EXPECT_EQ(value.nGetType(), kHostInt4);
  }
  CTypedValue value;
  EXPECT_FALSE(bLoadFileIntoValue(Wide(m_sDir + "/missing.bin").c_str(), value, nullptr, true))
      << "without a status the error is dropped";
}

TEST_F(ValueFile, AFileTooLargeForAValueIsRefusedBeforeItIsRead) {
  std::string sPath = Path("huge.bin");
  int fd = open(sPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Sparse: 4 GiB and 10 bytes, which a 32-bit length would take for 10.
  ASSERT_EQ(ftruncate(fd, (int64_t(1) << 32) + 10), 0);
  close(fd);
  CTypedValue value;
  value.SetInt4(1);
  CErrorStatus status;
  // The refusal has to look at the full 64-bit size: its low 32 bits are 10, which would pass as a
  // tiny file.
  EXPECT_FALSE(bLoadFileIntoValue(Wide(sPath).c_str(), value, &status, true));
  EXPECT_EQ(status.nGetErrorId(), 25193);
  EXPECT_EQ(value.nGetType(), kHostInt4);
}

TEST_F(ValueFile, SavesDataBytesAndReplacesTheFile) {
  CTypedValue text;
  text.SetText(u"ab");
  CTypedValue binary;
  binary.SetBinaryBytes("\x01\x02\x03", 3);
  CTypedValue nullMemo;
  nullMemo.SetType(kHostBinary);
  nullMemo.SetNull();
  CTypedValue nullText;
  nullText.SetType(kHostText);
  nullText.SetNull();
  CTypedValue number;
  // Stored in little-endian order, the lowest byte 01 comes first, hence 1, 2, 3, 4 in the file.
  number.SetInt4(0x04030201);
  struct {
    const char *pszName;
    // A reference and not a copy, so the values above must outlive the table.
    const CTypedValue &value;
    Bytes expected;
  } aCases[] = {
      {"UTF-16 text with its terminator", text, {'a', 0, 'b', 0, 0, 0}},
      {"binary", binary, {1, 2, 3}},
      {"NULL binary memo: empty file", nullMemo, {}},
      {"NULL text: the empty text's bytes", nullText, {0, 0}},
      {"a number's storage", number, {1, 2, 3, 4}},
  };
  for (const auto &c : aCases) {
    std::string sPath = Path("save.bin");
    // 100 old bytes are more than the longest expected result (6), so a save that overwrote
    // without truncating would leave x's behind.
    Write(sPath, Bytes(100, 'x'));
    CErrorStatus status;
    ASSERT_TRUE(bSaveValueToFile(c.value, Wide(sPath).c_str(), &status)) << c.pszName;
    EXPECT_EQ(Read(sPath), c.expected) << c.pszName;
  }
}

TEST_F(ValueFile, AValueWithoutDataNeverTouchesAnExistingFile) {
  CTypedValue untyped;
  CTypedValue decimal;
  decimal.SetText(u"1.5");
  // The conversion must succeed first; otherwise the value would still be a text, which can be
  // saved.
  ASSERT_EQ(decimal.nConvertTo(kHostNumeric), 0);
  for (const CTypedValue *pValue : {&untyped, &decimal}) {
    std::string sPath = Path("keep.bin");
    Write(sPath, Bytes{'k', 'e', 'e', 'p'});
    CErrorStatus status;
    EXPECT_FALSE(bSaveValueToFile(*pValue, Wide(sPath).c_str(), &status));
    EXPECT_EQ(status.nGetErrorId(), 12);
    // Unchanged content shows that the value is checked before the file is opened for writing, as
    // opening would already have truncated it.
    EXPECT_EQ(Read(sPath), (Bytes{'k', 'e', 'e', 'p'}));
  }
  CTypedValue text;
  // This value has data, so the missing directory is the only reason left to fail, with the same
  // id 15 as a failed open on loading.
  text.SetText(u"x");
  CErrorStatus status;
  EXPECT_FALSE(bSaveValueToFile(text, Wide(m_sDir + "/nodir/x.bin").c_str(), &status));
  EXPECT_EQ(status.nGetErrorId(), 15);
}

TEST_F(ValueFile, ColumnValuesLoadIntoTheirHeldValue) {
  std::string sPath = Path("column.bin");
  Write(sPath, Bytes{'m', 'e', 'm', 'o'});
  testing::CFakeOwner owner;
  CColumnValue value(&owner);
  // Starts in mode 2 so that the change to mode 1 after the load can be seen.
  value.SetTransferMode(2);
  ASSERT_TRUE(value.bLoadFromFile(Wide(sPath).c_str(), nullptr, false));
  EXPECT_EQ(value.nGetTransferMode(), 1) << "pending data becomes a value";
  EXPECT_EQ(value.GetHeldValue().nGetType(), kHostTextNarrow);
  std::string sOut = Path("column.out");
  ASSERT_TRUE(value.bSaveToFile(Wide(sOut).c_str(), nullptr));
  // The narrow text is saved with its terminator, so the copy is one byte longer than the 4 bytes
  // loaded.
  EXPECT_EQ(Read(sOut), (Bytes{'m', 'e', 'm', 'o', 0}));
}

}  // namespace
}  // namespace rurir
