// A second data file over a table, whose writes a test announces to another
// file the way the data-access object does (while the write runs, with the
// row's values before it), and such a file laid out otherwise than an
// (ID, NAME) file: its record's image never equals one of that file's rows.
#pragma once
#include <cstdint>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/TableSQL.h"
#include "support/RecordFixtures.h"
#include "values/TypedValue.h"

namespace rurir::testing {

class CAnnouncingFile final : public CDataFile {
 public:
  using CDataFile::CDataFile;
  void Announce(CDataFile &target, int32_t nKind, CTableSQL *pWriter, CRowData *pPrevious, uint32_t nFlags,
                CErrorStatus *pStatus) {
    m_pWritePrevious = pPrevious;
    target.NotifyPosition(nKind, pWriter, nFlags, pStatus);
    m_pWritePrevious = nullptr;
  }
};

// T as (NAME, ID), ID a unique key; the record holds ID nId, NAME pszName
// as read.
struct SOtherLayoutFile {
  RefPtr<CTableDesc> desc;
  RefPtr<CAnnouncingFile> file;
  TableSQLPtr writer;  // a table of the file, the announced writer

  bool bOpen(CCnx *pCnx, int32_t nId, const char16_t *pszName, CErrorStatus *pStatus) {
    desc = MakeLaidOutTable({{u"NAME", kColText, 20}, {u"ID", kColInt32, 4, kKeyUnique}}, u"T");
    file.reset(new CAnnouncingFile(desc.get(), pCnx));
    if (!file->bEnsureRecord(0, pStatus)) return false;
    writer.reset(pGetDriverServices()->pNewTableSQL(file.get(), nullptr));
    CTypedValue name;
    name.SetText(pszName);
    // As read: the row a write names.
    return writer && file->pGetRecord()->pFindItem(u"ID")->bWriteValue(Int(nId), 0, pStatus) &&
           file->pGetRecord()->pFindItem(u"NAME")->bWriteValue(name, 0, pStatus) &&
           file->pGetRecord()->bSaveCurrent(pStatus);
  }
};

}  // namespace rurir::testing
