// The data files the host opened for one of its files, by context
// identifier: one registry per host file identifier, kept by the driver's
// file-registry map (host/Driver.h). Also the last option value set through
// it and the text its data files report errors under. Not the map itself.
#pragma once
#include <cstdint>

#include "foundation/HashMap.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/TString.h"
#include "sqlaccess/DataFile.h"

namespace rurir {

class CCnx;
class CErrorStatus;
class CTableDesc;
namespace abi {
struct IHostCloneTranslator;
struct IHostFileObject;
}  // namespace abi

class CDataFileRegistry : public CRefObject, public IDataFileRegistryText, public CModuleAllocated {
 public:
  CDataFileRegistry();
  // Lets every data file still held go.
  ~CDataFileRegistry() override;

  // The two operations of the list that only answer 2.
  virtual int32_t nReserved2() { return 2; }
  virtual int32_t nReserved3() { return 2; }
  // Takes the source's option value and a copy of each data file the
  // translator gives a new context identifier (the clone map's copy when it
  // has one), under that identifier; a copy under an identifier this
  // registry already uses takes its place. All or nothing: false (a copy
  // failed or threw) leaves this registry as it was. Neither the file
  // identifier nor the text is copied.
  virtual bool bCopyFrom(CDataFileRegistry *pSource, abi::IHostCloneTranslator *pTranslator, intptr_t nCopyContext,
                         void *pCloneMap, intptr_t nCopyArg5, intptr_t nCopyArg6);
  // A new registry filled by bCopyFrom; null (nothing left) when it fails.
  virtual CDataFileRegistry *pClone(abi::IHostCloneTranslator *pTranslator, intptr_t nCopyContext, void *pCloneMap,
                                    intptr_t nCopyArg5, intptr_t nCopyArg6);
  // The driver's data-file factory (the dialect's data file).
  virtual CDataFile *pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus);

  // The data file under the file's context identifier (one reference added
  // for the caller), made through pNewDataFile and added when there is none
  // (*pbCreated 1 only then). Null, with the out-of-memory error in the
  // status, when none can be made.
  CDataFile *pGetDataFile(abi::IHostFileObject *pFile, CCnx *pCnx, CTableDesc *pTableDesc, int32_t *pbCreated,
                          CErrorStatus *pStatus);
  // With one reference added, or null.
  CDataFile *pFindDataFile(abi::IHostFileObject *pFile);
  void AddDataFile(abi::IHostFileObject *pFile, CDataFile *pDataFile);
  // The registry takes one reference and becomes the data file's option
  // object; a data file already under the key is let go. Throws
  // std::bad_alloc when the map cannot take it (nothing changed).
  void AddDataFileByKey(int32_t nContextId, CDataFile *pDataFile);
  // Lets the file's data file go; nothing when there is none.
  void RemoveDataFile(abi::IHostFileObject *pFile);
  // Every data file whose file name equals the name (without regard to case)
  // takes the value as its owner data; the option value becomes the value.
  int32_t bSetFileOption(const char16_t *pszName, int32_t nValue);
  // Every data file taken out; an open one closes its table first.
  void CloseAll();
  // Iteration in entry order: each data file with one reference added.
  // *pnPosition 0 starts one; false at the end.
  bool bNextDataFile(int *pnPosition, CDataFile **ppDataFile, int32_t *pnContextId = nullptr);

  int32_t nGetFileId() const { return m_nFileId; }
  void SetFileId(int32_t nFileId) { m_nFileId = nFileId; }
  int32_t nGetOptionValue() const { return m_nOptionValue; }
  const CTString &sGetText() const { return m_sText; }
  void SetText(const char16_t *pszText) { m_sText.Set(pszText ? pszText : u""); }
  int nGetDataFileCount() const { return m_dataFiles.nGetCount(); }

  // The data files' report name: the text when not empty, else null.
  const char16_t *pszGetRegistryText() override;

 private:
  // The data file leaves this registry: it no longer reports under its text.
  void LetGo(CDataFile *pDataFile);
  // The copies of the source's data files under their new identifiers, one
  // reference each: into fresh for identifiers not used here, else into
  // replacing. Throws when a copy fails.
  void StageCopies(CDataFileRegistry *pSource, abi::IHostCloneTranslator *pTranslator, intptr_t nCopyContext,
                   void *pCloneMap, intptr_t nCopyArg5, intptr_t nCopyArg6, CPtrMap &fresh, CPtrMap &replacing);
  // All or nothing; throws std::bad_alloc with this registry unchanged.
  void EnterStaged(CPtrMap &fresh, CPtrMap &replacing);

  int32_t m_nFileId = -1;
  int32_t m_nOptionValue = 1;
  CTString m_sText;
  CPtrMap m_dataFiles;  // context identifier -> CDataFile, one reference each
};

}  // namespace rurir
