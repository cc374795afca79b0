// Exports in a freshly loaded module (a process of its own): a start with a
// null host handle binds nothing at all, not even the main service.
#include <gtest/gtest.h>

#include "support/TestHost.h"

namespace rurir::testing {
namespace {

TEST(ExportsFresh, NullHostHandleStartLeavesServicesUnbound) {
  ResetTestHost();
  const ModuleExports &m = Module();
  uintptr_t record[5] = {12, 0, 0, 0, 0};
  EXPECT_EQ(m.Execution(3985, reinterpret_cast<intptr_t>(record)), 1);
  EXPECT_TRUE(HostServiceLog().empty());
  EXPECT_EQ(m.Execution(4875, 0), 1);
  // A bound version-2 main service would make this 2 without a component.
  EXPECT_EQ(m.Execution(4963, 0), 1);
}

}  // namespace
}  // namespace rurir::testing
