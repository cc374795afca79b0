// A test fixture for code that takes blocks from the test host's memory
// service: binds the services and checks that every test gives back exactly
// the blocks it took, each once.
#pragma once
#include <gtest/gtest.h>

#include "support/TestHost.h"

namespace rurir::testing {

class CHostBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BindTestHostServices();
    FailHostAllocationsAfter(-1);
    m_nBlocksBefore = nLiveHostBlocks();
    m_nBadFreesBefore = nBadHostFrees();
  }
  void TearDown() override {
    FailHostAllocationsAfter(-1);
    EXPECT_EQ(nLiveHostBlocks(), m_nBlocksBefore) << "leaked host blocks";
    EXPECT_EQ(nBadHostFrees(), m_nBadFreesBefore) << "block freed twice or foreign";
  }
  long m_nBlocksBefore = 0;
  long m_nBadFreesBefore = 0;
};

}  // namespace rurir::testing
