// A fixture for tests through the module's real exports: the module
// initialised and its component started on the test host, the host's error
// cell 1, the driver made on first use and released at the end, temporary
// driver links removed. Not for white-box tests of the module's classes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "abi/DriverAbi.h"
#include "support/FakeCnxDesc.h"
#include "support/ScriptedDriver.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"

namespace rurir::testing {

class CDriverExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHost();
    ASSERT_EQ(Module().bExternalInitLibrary(Module().hModule), 1);
    static uintptr_t record[5];
    record[0] = 12;
    record[1] = reinterpret_cast<uintptr_t>(pTestHostHandle());
    ASSERT_EQ(Module().Execution(3985, reinterpret_cast<intptr_t>(record)), 1);
    m_ppCell = ppHostErrorCell(1);
    m_desc.extendedInfo = u"Application Name=App";
  }
  void TearDown() override {
    if (m_pDriver) {
      EXPECT_EQ(m_pDriver->nRelease(), 0);
    }
    nDiscardHostErrorCell(1);
    Module().Execution(4875, 0);
    Module().ExternalTermLibrary();
    RemoveTempLinks();
    ResetTestHost();
  }
  // The driver, made once the links a test wants are in place.
  abi::IHostDriver *Driver() {
    if (!m_pDriver) {
      using QueryFn = abi::IHostDriver *(*)();
      m_pDriver = reinterpret_cast<QueryFn>(pModuleSymbol("piQueryInterface"))();
    }
    return m_pDriver;
  }
  static void Link(const char *pszName, EScriptedSet eSet) { LinkInTempDir(pszName, pszScriptedDriverPath(eSet)); }
  TestHostErrorReading Failure() { return ReadHostErrorCell(1); }

  abi::IHostDriver *m_pDriver = nullptr;
  abi::IHostErrorStatus **m_ppCell = nullptr;
  CFakeCnxDesc m_desc;
};

}  // namespace rurir::testing
