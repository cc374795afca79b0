// A test fixture for values: the test host's services, conversion routines,
// operator functions and conversion proxy bound into the module's globals,
// and a check that every test gives back the host blocks and numeric objects
// it took.
#pragma once
#include <gtest/gtest.h>

#include "support/HostBlockTest.h"
#include "support/TestHost.h"

namespace rurir::testing {

class CValueEngineTest : public CHostBlockTest {
 protected:
  void SetUp() override {
    CHostBlockTest::SetUp();
    ResetTestHost();
    BindTestHostValueEngine();
    m_nNumericsBefore = nLiveHostNumerics();
  }
  void TearDown() override {
    BindTestHostValueEngine();
    EXPECT_EQ(nLiveHostNumerics(), m_nNumericsBefore) << "leaked or doubly released numeric objects";
    CHostBlockTest::TearDown();
  }
  long m_nNumericsBefore = 0;
};

}  // namespace rurir::testing
