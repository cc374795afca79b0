// The driver object's host table: slot positions the host relies on, read
// from the compiler's own member-function pointers (Itanium C++ ABI: a
// virtual one holds 1 + the slot's byte offset).
#include <gtest/gtest.h>

#include "abi/DriverAbi.h"
#include "support/SlotOf.h"

namespace rurir::abi {
namespace {

using rurir::testing::nSlotOf;

// Compares hard-coded slot numbers with the positions nSlotOf reads from the member pointers of
// IHostDriver and IHostCloneTranslator. Adding, removing or moving a virtual method ahead of a
// listed one shifts its position and fails the comparison. No object is made and no slot is
// called, so signatures and behaviour are not covered here.
TEST(DriverAbi, SlotsSitWhereTheHostCallsThem) {
  struct Row {
    int nSlot;
    int nActual;
  };
  // The last row ties ClearRegistriesHook to kHostDriverSlots: a virtual method added before it
  // needs that constant changed too.
  const Row kRows[] = {
      {1, nSlotOf(&IHostDriver::nGetInterfaceVersion)},
      {6, nSlotOf(&IHostDriver::AddRef)},
      {7, nSlotOf(&IHostDriver::nRelease)},
      {8, nSlotOf(&IHostDriver::pGetSubInterface)},
      {9, nSlotOf(&IHostDriver::bOpenConnection)},
      {10, nSlotOf(&IHostDriver::bCloseConnection)},
      {11, nSlotOf(&IHostDriver::bCloneFileRegistry)},
      {16, nSlotOf(&IHostDriver::bCloseDataFiles)},
      {17, nSlotOf(&IHostDriver::bBeginTransaction)},
      {19, nSlotOf(&IHostDriver::bRollbackTransaction)},
      {23, nSlotOf(&IHostDriver::bCnxExtendedOp)},
      {30, nSlotOf(&IHostDriver::bUnsupportedOp29)},
      {31, nSlotOf(&IHostDriver::bSetFileText)},
      {34, nSlotOf(&IHostDriver::bSetHostHandle)},
      {37, nSlotOf(&IHostDriver::bOpenDataFile)},
      {38, nSlotOf(&IHostDriver::DeleteThis)},
      {39, nSlotOf(&IHostDriver::pOpenDataAccess)},
      {46, nSlotOf(&IHostDriver::pNewFileRegistry)},
      {47, nSlotOf(&IHostDriver::pNewDataFile)},
      {51, nSlotOf(&IHostDriver::pNewErrorStatus)},
      {58, nSlotOf(&IHostDriver::pNewCnx)},
      {kHostDriverSlots, nSlotOf(&IHostDriver::ClearRegistriesHook)},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each displaced slot.
  for (const Row &row : kRows) EXPECT_EQ(row.nSlot, row.nActual);
}

TEST(DriverAbi, TheCloneTranslatorAnswersInItsOneSlot) {
  EXPECT_EQ(nSlotOf(&IHostCloneTranslator::bTranslateContextId), kCloneTranslatorSlot);
}

}  // namespace
}  // namespace rurir::abi
