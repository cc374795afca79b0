// The host program's side of the host contract (see ProgramHost.h).
#include "tests/hostprog/ProgramHost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace rurir::hostprog {
namespace {

// Built on first use and kept until the program ends. AddSecret appends to this list and Masked
// walks it in the order the secrets were added.
std::vector<std::string> &Secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

// The start record of command 3985: version 12, the host module, no skip.
enum : int { kCommandStart = 3985, kCommandStop = 4875, kRecordVersion = 12 };
enum : int { kCompatibleKind = 28, kHostLevel = 38, kExpectedVersion = 25 };

}  // namespace

// Walks the units up to the terminating zero and writes one to four bytes per code point. A
// surrogate without its partner is not joined and passes through the three-byte branch as it
// stands.
std::string Utf8(const char16_t *psz) {
  std::string s;
  if (!psz) return s;
  for (; *psz; ++psz) {
    uint32_t c = *psz;
    // Looking at psz[1] stays inside the text: the current unit is not zero, so the next one is at
    // worst the terminator, which fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && psz[1] >= 0xDC00 && psz[1] < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step over psz keeps
      // the low half from being written a second time.
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(psz[1]) - 0xDC00);
      ++psz;
    }
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | (c >> 6));
      s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | (c >> 12));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | (c >> 18));
      s += char(0x80 | ((c >> 12) & 0x3F));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// The way back from Utf8, driven by the lead byte. A sequence cut off by the end of the string
// yields whatever bits were gathered; a stray continuation byte matches none of the lead ranges
// and passes as its own value.
std::u16string Utf16(const std::string &s) {
  std::u16string u;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t n = c;
    size_t nMore = 0;
    if (c >= 0xF0) n = c & 0x07, nMore = 3;
    else if (c >= 0xE0) n = c & 0x0F, nMore = 2;
    else if (c >= 0xC0) n = c & 0x1F, nMore = 1;
    ++i;
    for (size_t k = 0; k < nMore && i < s.size(); ++k, ++i) n = (n << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    if (n >= 0x10000) {
      n -= 0x10000;
      // 0x1F600 less 0x10000 is 0xF600: the upper ten bits 0x3D make D83D, the lower ten bits
      // 0x200 make DE00.
      u += char16_t(0xD800 + (n >> 10));
      u += char16_t(0xDC00 + (n & 0x3FF));
    } else {
      u += char16_t(n);
    }
  }
  return u;
}

// ---- Output ----

void COutput::AddSecret(const std::string &s) {
  // An empty text must stay out of the list: find would match it at every position, and the loop
  // in Masked would insert asterisks without end.
  if (!s.empty()) Secrets().push_back(s);
}

std::string COutput::Masked(std::string s) {
  // The search resumes three characters on, behind the asterisks just written, so a secret that
  // itself contains asterisks is not found again in its own replacement.
  for (const std::string &secret : Secrets())
    for (size_t n = s.find(secret); n != std::string::npos; n = s.find(secret, n + 3)) s.replace(n, secret.size(), "***");
  return s;
}

void COutput::Line(const std::string &s) {
  // Masking comes before anything reaches stdout, and the flush puts the line out before the next
  // step runs, so it is there even if that step crashes.
  const std::string sOut = Masked(s) + "\n";
  std::fwrite(sOut.data(), 1, sOut.size(), stdout);
  std::fflush(stdout);
}

// ---- The program's directory ----

CProgramDir::CProgramDir() {
  const char *pszBase = std::getenv("TMPDIR");
  std::string sTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/rurir-hostprog-XXXXXX";
  // mkdtemp writes the real name over the X characters in the string's own buffer. If it fails,
  // m_sPath stays empty, bReady answers false and the destructor removes nothing.
  if (mkdtemp(sTemplate.data())) m_sPath = sTemplate;
}

CProgramDir::~CProgramDir() {
  if (m_sPath.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(m_sPath, error);
}

bool CProgramDir::bCopy(const std::string &sSource, const std::string &sName, std::string &sOut) const {
  std::error_code error;
  sOut = m_sPath + "/" + sName;
  std::filesystem::copy_file(sSource, sOut, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

bool CProgramDir::bLink(const std::string &sName, const std::string &sTarget) const {
  std::error_code error;
  const std::string sLink = m_sPath + "/" + sName;
  // create_symlink fails on a name that exists, so an old entry goes first. The target is made
  // absolute because a relative one would be resolved from the link's directory, not from the
  // program's.
  std::filesystem::remove(sLink, error);
  std::filesystem::create_symlink(std::filesystem::absolute(sTarget), sLink, error);
  return !error;
}

// ---- Libraries ----

bool CLibrary::bLoad(const std::string &sPath) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  m_h = dlopen(sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_h) {
    const char *psz = dlerror();
    m_sError = psz ? psz : "cannot load";
  }
  return m_h != nullptr;
}

void *CLibrary::pSymbol(const char *pszName) const { return m_h ? dlsym(m_h, pszName) : nullptr; }

// Takes the function type from the field, stores the symbol and answers whether it was found, so
// the bindings can be chained with &&.
#define RURIR_BIND(field, name) ((field = lib.Get<decltype(field)>(name)) != nullptr)

bool HostControls::bBind(const CLibrary &lib) {
  // The chain ends at the first missing name and leaves the fields after it null. Stop therefore
  // tests DiscardErrorCell before calling it.
  return RURIR_BIND(NewCnxDesc, "TestHostNewCnxDesc") && RURIR_BIND(CnxDescSetText, "TestHostCnxDescSetText") &&
         RURIR_BIND(CnxDescSetNumber, "TestHostCnxDescSetNumber") && RURIR_BIND(NewFile, "TestHostNewFile") &&
         RURIR_BIND(DeleteFile, "TestHostDeleteFile") && RURIR_BIND(MakeTextValue, "TestHostMakeTextValue") &&
         RURIR_BIND(TextValueText, "TestHostTextValueText") && RURIR_BIND(NewQuery, "TestHostNewQuery") &&
         RURIR_BIND(QueryDeclareParam, "TestHostQueryDeclareParam") &&
         RURIR_BIND(QueryStoredParamInteger, "TestHostQueryStoredParamInteger") &&
         RURIR_BIND(QuerySetOptions, "TestHostQuerySetOptions") &&
         RURIR_BIND(ValueEvaluator, "TestHostValueEvaluator") && RURIR_BIND(ErrorCell, "TestHostErrorCell") &&
         RURIR_BIND(ReadErrorCell, "TestHostReadErrorCell") && RURIR_BIND(DiscardErrorCell, "TestHostDiscardErrorCell");
}

bool ModuleExports::bBind(const CLibrary &lib) {
  return RURIR_BIND(CheckVersion, "CheckVersion") && RURIR_BIND(bDLLCompatible, "bDLLCompatible") &&
         RURIR_BIND(bExternalInitLibrary, "bExternalInitLibrary") &&
         RURIR_BIND(ExternalTermLibrary, "ExternalTermLibrary") && RURIR_BIND(Execution, "Execution") &&
         RURIR_BIND(bInitKSCalcFromVM, "bInitKSCalcFromVM") && RURIR_BIND(bInitKSConvFromVM, "bInitKSConvFromVM") &&
         RURIR_BIND(piQueryInterface, "piQueryInterface");
}

#undef RURIR_BIND

// ---- The host ----

CProgramHost::~CProgramHost() { Stop(); }

// Goes from directory to services, module copy, driver link, module, version checks,
// initialisation, component start and driver objects. A failure prints its reason and returns at
// once; the flags and pointers set so far tell Stop what has to be undone.
bool CProgramHost::bStart(const std::string &sTestHostPath, const std::string &sModulePath,
                          const std::string &sDriverName, const std::string &sDriverTarget) {
  auto Fail = [](const std::string &s) {
    COutput::Line("failed: " + s);
    return false;
  };
  if (!m_dir.bReady()) return Fail("cannot make a temporary directory");
  if (!m_host.bLoad(sTestHostPath)) return Fail("cannot load the host's services: " + m_host.sError());
  if (!m_controls.bBind(m_host)) return Fail("the host library lacks a control: " + sTestHostPath);
  std::string sCopy;
  if (!m_dir.bCopy(sModulePath, "librurir.so", sCopy)) return Fail("cannot copy the module from " + sModulePath);
  if (!m_dir.bLink(sDriverName, sDriverTarget)) return Fail("cannot link " + sDriverName);
  COutput::Detail("module copied to " + sCopy);
  COutput::Detail("ODBC driver linked beside it as " + sDriverName + " -> " + sDriverTarget);
  if (!m_module.bLoad(sCopy)) return Fail("cannot load the module: " + m_module.sError());
  if (!m_exports.bBind(m_module)) return Fail("the module lacks an entry point");
  if (m_exports.CheckVersion() != kExpectedVersion) return Fail("the module's version is not 25");
  unsigned nModuleLevel = 0;
  if (!m_exports.bDLLCompatible(kCompatibleKind, kHostLevel, &nModuleLevel))
    return Fail("the module refuses this host's level");
  if (!m_exports.bExternalInitLibrary(m_module.hHandle())) return Fail("the module's initialisation failed");
  // Set directly after the successful call, so a failure further down still leads Stop to
  // ExternalTermLibrary. m_bStarted works the same way for the stop command.
  m_bInitialised = true;
  // Static storage keeps the record in place after this method returns and leaves the words not
  // filled below at zero.
  static uintptr_t aRecord[5];
  aRecord[0] = kRecordVersion;
  aRecord[1] = reinterpret_cast<uintptr_t>(m_host.hHandle());
  if (m_exports.Execution(kCommandStart, reinterpret_cast<intptr_t>(aRecord)) != 1)
    return Fail("the module's component start failed");
  m_bStarted = true;
  if (!m_exports.bInitKSCalcFromVM(m_host.hHandle(), 2, 2) || !m_exports.bInitKSConvFromVM(m_host.hHandle(), 2, 2))
    return Fail("the module could not bind the host's operators and conversions");
  m_pDriver = m_exports.piQueryInterface();
  if (!m_pDriver) return Fail("the module gave no driver object");
  m_pFunctions = static_cast<abi::IHostSQLFunctions *>(m_pDriver->pGetSubInterface(1));
  if (!m_pFunctions) return Fail("the driver gave no SQL-function object");
  COutput::Detail("module started: version 25, driver interface " + std::to_string(m_pDriver->nGetInterfaceVersion()) +
                  " level " + std::to_string(m_pDriver->nGetInterfaceLevel()));
  return true;
}

// Gives back the function object before the driver it came from, then empties the error cell,
// stops the component and ends the library. Pointers and flags are cleared on the way, so the
// destructor may follow an explicit call.
void CProgramHost::Stop() {
  if (m_pFunctions) {
    m_pFunctions->nRelease();
    m_pFunctions = nullptr;
  }
  if (m_pDriver) {
    m_pDriver->nRelease();
    m_pDriver = nullptr;
  }
  if (m_controls.DiscardErrorCell) m_controls.DiscardErrorCell(0);
  if (m_bStarted) m_exports.Execution(kCommandStop, 0);
  m_bStarted = false;
  if (m_bInitialised) m_exports.ExternalTermLibrary();
  m_bInitialised = false;
}

std::string CProgramHost::FailureReport() const {
  TestHostErrorReading reading;
  // A zero answer means the cell was empty, and reading is then not looked at. Otherwise the
  // longer report follows the user message on a line of its own when it has text.
  if (!m_controls.ReadErrorCell(0, &reading)) return "(the module handed over no error)";
  std::string s = "error " + std::to_string(reading.nErrorId) + ": " + Utf8(reading.szUserMessage);
  const std::string sReport = Utf8(reading.szReport);
  if (!sReport.empty()) s += "\n" + sReport;
  return s;
}

}  // namespace rurir::hostprog
