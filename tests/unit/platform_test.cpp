// The Linux layer: module lock, last error and its texts, dynamic loading
// with the LoadLibrary/GetProcAddress rules the module relies on, clocks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/DynLib.h"
#include "platform/LastError.h"
#include "platform/ModuleLock.h"
#include "support/TestHost.h"

namespace rurir::platform {
namespace {

bool bLockFreeForOtherThread() {
  return std::async(std::launch::async, [] {
           if (!bTryEnterModuleLock()) return false;
           LeaveModuleLock();
           return true;
         }).get();
}

TEST(ModuleLock, IsReentrantAndHeldUntilLastLeave) {
  EnterModuleLock();
  EnterModuleLock();
  EXPECT_FALSE(bLockFreeForOtherThread());
  LeaveModuleLock();
  EXPECT_FALSE(bLockFreeForOtherThread());
  LeaveModuleLock();
  EXPECT_TRUE(bLockFreeForOtherThread());
}

TEST(ModuleLock, GuardReleasesWhenExceptionPassesUnchanged) {
  try {
    CModuleLockGuard outer;
    CModuleLockGuard inner;
    throw std::runtime_error("missing entry");
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "missing entry");
  }
  EXPECT_TRUE(bLockFreeForOtherThread());
}

// Rounds of nested entries into a counter only the lock guards: overlaps
// and lost increments are noted.
struct CLockedCounter {
  long nCount = 0;
  int nInside = 0;
  bool bOverlap = false;
  void Work(int nRounds) {
    for (int i = 0; i < nRounds; ++i) {
      CModuleLockGuard outer;
      if (++nInside != 1) bOverlap = true;
      {
        CModuleLockGuard inner;
        const long n = nCount;
        if ((i & 255) == 0) std::this_thread::yield();  // lets the others queue up
        nCount = n + 1;
      }
      --nInside;
    }
  }
};

// Threads that meet the lock held sleep until it is left: every entry, nested
// or not, sees the others' increments whole, and no waiter is left asleep.
TEST(ModuleLock, ContendingThreadsTakeItInTurnAndNoneIsLeftWaiting) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  CLockedCounter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&] { counter.Work(kRounds); });
  for (std::thread &t : threads) t.join();
  EXPECT_FALSE(counter.bOverlap);
  EXPECT_EQ(counter.nCount, long(kThreads) * kRounds);
  EXPECT_TRUE(bLockFreeForOtherThread());
}

// The first thread to take the lock is favoured (plain stores) until another
// comes. Run alone (ctest gives each case a process) the test's thread is
// that first one; in the whole binary's run the favour may be gone already,
// and the same rules must hold. A thread that comes while the first holds it
// waits until the first is out, however deep; one that only tries is refused.
TEST(ModuleLock, AnotherThreadWaitsUntilTheFirstHolderIsOut) {
  EnterModuleLock();  // alone: the process's first entry
  LeaveModuleLock();
  EnterModuleLock();
  EnterModuleLock();
  EXPECT_FALSE(bLockFreeForOtherThread());
  std::atomic<bool> bInside{false};
  std::thread other([&] {
    CModuleLockGuard lock;
    bInside = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LeaveModuleLock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(bInside.load());
  LeaveModuleLock();
  other.join();
  EXPECT_TRUE(bInside.load());
  EXPECT_TRUE(bLockFreeForOtherThread());
  // The first thread still takes it and gives it back after losing the favour.
  EnterModuleLock();
  EXPECT_FALSE(bLockFreeForOtherThread());
  LeaveModuleLock();
  EXPECT_TRUE(bLockFreeForOtherThread());
}

// The first thread works through nested entries while the others queue up
// and end its favour in the middle: never two inside, no increment lost.
TEST(ModuleLock, TheFirstThreadAndTheOthersNeverOverlap) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  CLockedCounter counter;
  counter.Work(1000);  // alone: favoured from here
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&] { counter.Work(kRounds); });
  counter.Work(kRounds);
  for (std::thread &t : threads) t.join();
  EXPECT_FALSE(counter.bOverlap);
  EXPECT_EQ(counter.nCount, 1000 + long(kThreads + 1) * kRounds);
  EXPECT_TRUE(bLockFreeForOtherThread());
}

TEST(LastError, IsPerThreadAndKeepsDetail) {
  SetLastErrorCodeWithDetail(126, "libx.so: cannot open shared object file");
  EXPECT_EQ(nGetLastErrorCode(), 126u);
  EXPECT_STREQ(pszLastErrorDetail(), "libx.so: cannot open shared object file");
  std::thread([] { EXPECT_EQ(nGetLastErrorCode(), 0u); }).join();
  SetLastErrorCode(5);
  EXPECT_EQ(nGetLastErrorCode(), 5u);
  EXPECT_EQ(pszLastErrorDetail(), nullptr);
}

TEST(LastError, ErrnoMapsToWin32Codes) {
  struct Case {
    int nErrno;
    uint32_t nCode;
  } cases[] = {{0, 0},       {ENOENT, 2},  {ENOTDIR, 3},  {EACCES, 5},   {EPERM, 5},
               {EBADF, 6},   {ENOMEM, 14}, {EBUSY, 32},   {EEXIST, 80},  {EINVAL, 87},
               {ENOSPC, 112}, {ENOEXEC, 193}, {ENAMETOOLONG, 206}, {EIO, 1117}, {EDOM, 1}};
  for (const Case &c : cases) EXPECT_EQ(nWin32FromErrno(c.nErrno), c.nCode) << c.nErrno;
  EXPECT_EQ(SetLastErrorFromErrno(ENOENT), 2u);
  EXPECT_EQ(nGetLastErrorCode(), 2u);
}

TEST(LastError, SystemTextsCoverTheCodesUsed) {
  for (uint32_t nCode : {2u, 3u, 5u, 6u, 8u, 14u, 32u, 80u, 87u, 122u, 126u, 127u, 183u, 193u})
    EXPECT_NE(pszSystemText(nCode), nullptr) << nCode;
  EXPECT_EQ(std::u16string(pszSystemText(2)), u"The system cannot find the file specified.");
  EXPECT_EQ(pszSystemText(99999), nullptr);
}

class DynLibTest : public ::testing::Test {
 protected:
  static std::string TempDir() {
    char szTemplate[] = "/tmp/rurir-dynlib-XXXXXX";
    const char *psz = mkdtemp(szTemplate);
    return psz ? psz : "";
  }
};

TEST_F(DynLibTest, SymbolMustLieInTheHandlesOwnObject) {
  void *h = rurir::testing::pTestHostHandle();
  EXPECT_EQ(GetProcAddress(h, "Execution"), dlsym(h, "Execution"));
  ASSERT_NE(dlsym(h, "malloc"), nullptr);  // found by dlsym in a dependency
  SetLastErrorCode(0);
  EXPECT_EQ(GetProcAddress(h, "malloc"), nullptr);
  EXPECT_EQ(nGetLastErrorCode(), kErrorProcNotFound);
  EXPECT_EQ(GetProcAddress(h, "NoSuchName"), nullptr);
  EXPECT_EQ(nGetLastErrorCode(), kErrorProcNotFound);
}

TEST_F(DynLibTest, NullHandleIsRefused) {
  EXPECT_EQ(GetProcAddress(nullptr, "malloc"), nullptr);
  EXPECT_EQ(nGetLastErrorCode(), kErrorInvalidHandle);
  EXPECT_EQ(FreeLibrary(nullptr), 0);
  EXPECT_EQ(nGetLastErrorCode(), kErrorInvalidHandle);
}

TEST_F(DynLibTest, LoadAndFreeByPathAndByBareName) {
  void *h = LoadLibraryA(rurir::testing::pszTestHostWithoutExecutionPath());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "nEgaliteEx"), nullptr);
  EXPECT_EQ(FreeLibrary(h), 1);
  void *hMath = LoadLibraryW(u"libm.so.6");  // the loader's own search
  ASSERT_NE(hMath, nullptr);
  EXPECT_NE(GetProcAddress(hMath, "cos"), nullptr);
  EXPECT_EQ(FreeLibrary(hMath), 1);
}

TEST_F(DynLibTest, MissingLibraryGives126WithLoaderText) {
  EXPECT_EQ(LoadLibraryA("/nonexistent/dir/librurir_missing.so"), nullptr);
  EXPECT_EQ(nGetLastErrorCode(), kErrorModNotFound);
  ASSERT_NE(pszLastErrorDetail(), nullptr);
  EXPECT_NE(std::string(pszLastErrorDetail()).find("librurir_missing.so"), std::string::npos);
  EXPECT_EQ(LoadLibraryW(u"librurir_missing_bare.so"), nullptr);
  EXPECT_EQ(nGetLastErrorCode(), kErrorModNotFound);
}

TEST_F(DynLibTest, NonLibraryFileGives193) {
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  std::string path = dir + "/notalib.so";
  std::ofstream(path) << "this is text, not a shared library\n";
  EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
  EXPECT_EQ(nGetLastErrorCode(), kErrorBadExeFormat);
  EXPECT_NE(pszLastErrorDetail(), nullptr);
  // An ELF object of another machine: header bytes are enough to tell.
  std::string foreign = dir + "/foreign.so";
  {
    std::ifstream in(rurir::testing::pszTestHostPath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes[18] = 0xB7;  // e_machine: AArch64
    bytes[19] = 0;
    std::ofstream(foreign, std::ios::binary) << bytes;
  }
  EXPECT_EQ(LoadLibraryA(foreign.c_str()), nullptr);
  EXPECT_EQ(nGetLastErrorCode(), kErrorBadExeFormat);
  std::remove(path.c_str());
  std::remove(foreign.c_str());
  rmdir(dir.c_str());
}

TEST_F(DynLibTest, LoaderTextsMapToTheirCodes) {
  struct Case {
    const char *pszText;
    uint32_t nCode;
  } cases[] = {
      {"libdep.so: cannot open shared object file: No such file or directory", 126},
      {"/x/lib.so: cannot open shared object file: Permission denied", 5},
      {"/x/lib.so: invalid ELF header", 193},
      {"/x/lib.so: wrong ELF class: ELFCLASS32", 193},
      {"/x/lib.so: file too short", 193},
      {"/x/app: cannot dynamically load position-independent executable", 193},
  };
  for (const Case &c : cases) EXPECT_EQ(nLoadErrorCode("/x/lib.so", c.pszText), c.nCode) << c.pszText;
}

TEST_F(DynLibTest, UnreadableLibraryGives5) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string dir = TempDir();
  std::string path = dir + "/locked.so";
  {
    std::ifstream in(rurir::testing::pszTestHostPath(), std::ios::binary);
    std::ofstream(path, std::ios::binary) << in.rdbuf();
  }
  chmod(path.c_str(), 0);
  EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
  EXPECT_EQ(nGetLastErrorCode(), kErrorAccessDenied);
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST_F(DynLibTest, BareNameIsNeverTakenFromCurrentDirectory) {
  std::string dir = TempDir();
  std::string path = dir + "/librurir_cwdprobe.so";
  {
    std::ifstream in(rurir::testing::pszTestHostWithoutContientSouplePath(), std::ios::binary);
    std::ofstream(path, std::ios::binary) << in.rdbuf();
  }
  char szOld[PATH_MAX];
  ASSERT_NE(getcwd(szOld, sizeof szOld), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  void *hBare = LoadLibraryA("librurir_cwdprobe.so");
  uint32_t nBareError = nGetLastErrorCode();
  void *hWithDir = LoadLibraryA("./librurir_cwdprobe.so");
  ASSERT_EQ(chdir(szOld), 0);
  EXPECT_EQ(hBare, nullptr);
  EXPECT_EQ(nBareError, kErrorModNotFound);
  ASSERT_NE(hWithDir, nullptr);
  // The path of a handle is absolute even when it was loaded relatively.
  std::string loaded;
  ASSERT_TRUE(bGetModuleFileNameUtf8(hWithDir, &loaded));
  char *pszReal = realpath(path.c_str(), nullptr);
  EXPECT_EQ(loaded, pszReal);
  std::free(pszReal);
  FreeLibrary(hWithDir);
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST_F(DynLibTest, ModuleFileNameIsAbsoluteAndTruncatesLikeWin32) {
  void *h = rurir::testing::pTestHostHandle();
  char *pszReal = realpath(rurir::testing::pszTestHostPath(), nullptr);
  ASSERT_NE(pszReal, nullptr);
  std::string expected = pszReal;
  std::free(pszReal);
  char16_t buffer[4096];
  uint32_t n = GetModuleFileNameW(h, buffer, 4096);
  ASSERT_EQ(n, expected.size());
  EXPECT_EQ(std::string(buffer, buffer + n), expected);  // ASCII build paths
  char16_t small[5];
  EXPECT_EQ(GetModuleFileNameW(h, small, 5), 5u);
  EXPECT_EQ(nGetLastErrorCode(), kErrorInsufficientBuffer);
  EXPECT_EQ(small[4], 0);
  EXPECT_EQ(std::u16string(small), std::u16string(buffer, buffer + 4));
  std::string exe;
  ASSERT_TRUE(bGetModuleFileNameUtf8(nullptr, &exe));
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("test_platform"), std::string::npos);
}

TEST(Clock, TicksAreMonotonicAndWallClockIsNow) {
  uint64_t nFirst = nGetTickCount64();
  uint64_t nNanoFirst = nMonotonicNanoseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(nGetTickCount64() - nFirst, 19u);
  EXPECT_GT(nMonotonicNanoseconds(), nNanoFirst);
  EXPECT_LE(static_cast<uint32_t>(nGetTickCount() - static_cast<uint32_t>(nFirst)), 60000u);
  WallClock now = Now();
  EXPECT_LE(std::llabs(now.nSeconds - static_cast<int64_t>(time(nullptr))), 1);
  EXPECT_GE(now.nMilliseconds, 0);
  EXPECT_LT(now.nMilliseconds, 1000);
  std::tm utc{};
  ASSERT_TRUE(bToUniversalTime(86400 * 365, &utc));
  EXPECT_EQ(utc.tm_year, 71);
  EXPECT_EQ(utc.tm_mon, 0);
  EXPECT_EQ(utc.tm_mday, 1);
  std::tm local{};
  EXPECT_TRUE(bToLocalTime(now.nSeconds, &local));
}

}  // namespace
}  // namespace rurir::platform
