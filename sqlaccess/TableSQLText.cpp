// The SQL texts of the table object. Placeholder until the texts land: each
// builder answers "not available yet" (error 8 at 235.n, n the slot number;
// 81 bBuildDmlHead, 82 bBuildDropTable).
#include "sqlaccess/TableSQL.h"

namespace rurir {

bool CTableSQL::bBuildSelect(CStatementText *, uint32_t, const char16_t *, int32_t, CStatementText *,
                             CErrorStatus *pStatus) {
  return bNotAvailable(pStatus, 14);
}
bool CTableSQL::bBuildCreateTable(CStatementText *, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 15); }
bool CTableSQL::bBuildInsert(CStatementText *, uint32_t, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 17); }
bool CTableSQL::bBuildUpdate(CStatementText *, uint32_t, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 19); }
bool CTableSQL::bBuildDelete(CStatementText *, uint32_t, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 21); }
bool CTableSQL::bReadGeneratedKey(intptr_t, uint32_t, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 23); }
bool CTableSQL::bCopyGeneratedKey(intptr_t, uint32_t, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 24); }
bool CTableSQL::bGetColumnTypeText(CItemValueBase *, CTString &, CErrorStatus *pStatus) {
  return bNotAvailable(pStatus, 45);
}
bool CTableSQL::bGetColumnConstraints(CItemValueBase *, CTString &) { return false; }
bool CTableSQL::bGetDefaultClause(CItemValueBase *, CTString &, CErrorStatus *pStatus) {
  return bNotAvailable(pStatus, 47);
}
bool CTableSQL::bGetComputedClause(CItemValueBase *, CTString &, int32_t *) { return false; }
bool CTableSQL::bAppendOrderByItem(CItemValueBase *, CQueryDesc *, intptr_t, CTString &, int32_t *,
                                   CErrorStatus *pStatus) {
  return bNotAvailable(pStatus, 49);
}
bool CTableSQL::bAppendReturning(int32_t, uint32_t, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 50); }
bool CTableSQL::bAppendColumnValue(CStatementText *, CItemValueBase *, int32_t, uint32_t, CErrorStatus *pStatus) {
  return bNotAvailable(pStatus, 51);
}
bool CTableSQL::bBuildSelectFromWhere(CStatementText *, intptr_t, int32_t, CErrorStatus *pStatus) {
  return bNotAvailable(pStatus, 54);
}
bool CTableSQL::bBuildDmlHead(CStatementText *, int32_t, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 81); }
bool CTableSQL::bBuildDropTable(CStatementText *, CErrorStatus *pStatus) { return bNotAvailable(pStatus, 82); }

}  // namespace rurir
