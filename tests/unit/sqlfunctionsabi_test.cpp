// The SQL-function object's host table: slot positions the host relies on,
// read from the compiler's own member-function pointers (Itanium C++ ABI: a
// virtual one holds 1 + the slot's byte offset).
#include <gtest/gtest.h>

#include "abi/SqlFunctionsAbi.h"
#include "support/SlotOf.h"

namespace rurir::abi {
namespace {

using testing::nSlotOf;

// Virtual functions take their slots in declaration order, so one added or removed shifts those
// declared after it: a new one between slots 8 and 14 leaves nReserved8 right but moves
// nReserved14 to 15.
TEST(SqlFunctionsAbi, SlotsSitWhereTheHostCallsThem) {
  struct Row {
    int nSlot;
    // Counted from 0, like nSlot: with 8-byte pointers slot 7 lies at byte offset 56, so the
    // pointer to nRelease holds 57.
    int nActual;
  };
  // The last row ties kHostSQLFunctionsSlots to the position of bQueryTableList, so the constant
  // must move with that function.
  const Row kRows[] = {
      {1, nSlotOf(&IHostSQLFunctions::nGetInterfaceVersion)},
      {7, nSlotOf(&IHostSQLFunctions::nRelease)},
      {8, nSlotOf(&IHostSQLFunctions::nReserved8)},
      {14, nSlotOf(&IHostSQLFunctions::nReserved14)},
      {16, nSlotOf(&IHostSQLFunctions::bSQLConnect)},
      {17, nSlotOf(&IHostSQLFunctions::bSQLDisconnect)},
      {19, nSlotOf(&IHostSQLFunctions::bListTablesOfCnx)},
      {21, nSlotOf(&IHostSQLFunctions::pGetQueryDesc)},
      {23, nSlotOf(&IHostSQLFunctions::bGetSqlTypeList)},
      {24, nSlotOf(&IHostSQLFunctions::pExecuteSql)},
      {28, nSlotOf(&IHostSQLFunctions::bFetchQuery)},
      {31, nSlotOf(&IHostSQLFunctions::bGetQueryColumnBinary)},
      {32, nSlotOf(&IHostSQLFunctions::bTransactionBegin)},
      {34, nSlotOf(&IHostSQLFunctions::bTransactionRollback)},
      {35, nSlotOf(&IHostSQLFunctions::bLockTable)},
      {37, nSlotOf(&IHostSQLFunctions::bSetOptionPair)},
      {38, nSlotOf(&IHostSQLFunctions::Reserved38)},
      {74, nSlotOf(&IHostSQLFunctions::Reserved74)},
      {75, nSlotOf(&IHostSQLFunctions::DeleteThis)},
      {76, nSlotOf(&IHostSQLFunctions::bListTables)},
      {78, nSlotOf(&IHostSQLFunctions::bDoLockTable)},
      {80, nSlotOf(&IHostSQLFunctions::bListRelations)},
      {81, nSlotOf(&IHostSQLFunctions::pNewStatement)},
      {82, nSlotOf(&IHostSQLFunctions::BuildTableTypeFilter)},
      {kHostSQLFunctionsSlots, nSlotOf(&IHostSQLFunctions::bQueryTableList)},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every shifted row; a
  // failure prints the two numbers, and the expected one identifies the row.
  for (const Row &row : kRows) EXPECT_EQ(row.nSlot, row.nActual);
}

}  // namespace
}  // namespace rurir::abi
