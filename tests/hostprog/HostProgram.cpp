// A host program of our own: loads the module as a host does, with the test
// host's services, and runs the main road through its host tables: connect,
// list tables, import a description, open a table, read, seek, filter, add,
// modify, delete, run a procedure with an output parameter, a nested
// transaction, close. Without a server it runs on the demo driver (the
// scripted driver, no SQL engine); with one it goes through the pass-through
// library over FreeTDS and works only on a table and a procedure of its own.
// Prints what it does; on a failure the module's report and exit code 1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "abi/DescriptionAbi.h"
#include "abi/DriverAbi.h"
#include "abi/Values.h"
#include "tests/hostprog/DemoDriver.h"
#include "tests/hostprog/ProgramHost.h"
#include "tests/hostprog/ProgramSequence.h"

namespace rurir::hostprog {
namespace {

// The build tree's libraries (a command-line option may name others).
#ifndef RURIR_HOSTPROG_TEST_HOST
#define RURIR_HOSTPROG_TEST_HOST ""
#endif
#ifndef RURIR_HOSTPROG_MODULE
#define RURIR_HOSTPROG_MODULE ""
#endif
#ifndef RURIR_HOSTPROG_SCRIPTED_DRIVER
#define RURIR_HOSTPROG_SCRIPTED_DRIVER ""
#endif
#ifndef RURIR_HOSTPROG_PASSTHROUGH
#define RURIR_HOSTPROG_PASSTHROUGH ""
#endif
constexpr const char *kFreeTdsPath = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
// The candidate name the module tries first, and a version its check accepts
// (FreeTDS's own 01.03 is refused).
constexpr const char *kDriverName = "msodbcsql13.dll";
constexpr const char *kAcceptedDriverVersion = "17.10.0001";

struct Options {
  bool bDemo = true;
  std::string sServer, sPort, sUser, sDatabase, sExtended;
  std::string sTestHost = RURIR_HOSTPROG_TEST_HOST;
  std::string sModule = RURIR_HOSTPROG_MODULE;
  std::string sScripted = RURIR_HOSTPROG_SCRIPTED_DRIVER;
  std::string sPassThrough = RURIR_HOSTPROG_PASSTHROUGH;
  std::string sFreeTds = kFreeTdsPath;
};

void Usage() {
  std::fputs(
      "usage: rurir_hostprog [--demo] [--server S] [--port P] [--user U] [--database D] [--extended TEXT]\n"
      "                      [--host LIB] [--module LIB] [--scripted LIB] [--passthrough LIB] [--freetds LIB]\n"
      "Without a server it runs on the demo driver. A server, port, user, database and extended\n"
      "information come from the options or RURIR_TEST_SERVER, RURIR_TEST_PORT, RURIR_TEST_USER,\n"
      "RURIR_TEST_DATABASE and RURIR_TEST_EXTENDED; the password only from RURIR_TEST_PASSWORD or a prompt.\n",
      stderr);
}

std::string Env(const char *pszName) {
  const char *psz = std::getenv(pszName);
  return psz ? psz : "";
}

bool bParse(int argc, char **argv, Options &o) {
  o.sServer = Env("RURIR_TEST_SERVER");
  o.sPort = Env("RURIR_TEST_PORT");
  o.sUser = Env("RURIR_TEST_USER");
  o.sDatabase = Env("RURIR_TEST_DATABASE");
  o.sExtended = Env("RURIR_TEST_EXTENDED");
  bool bDemoAsked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto Value = [&](std::string &s) {
      if (i + 1 >= argc) return false;
      s = argv[++i];
      return true;
    };
    bool bOk = true;
    if (a == "--demo") bDemoAsked = true;
    else if (a == "--server") bOk = Value(o.sServer);
    else if (a == "--port") bOk = Value(o.sPort);
    else if (a == "--user") bOk = Value(o.sUser);
    else if (a == "--database") bOk = Value(o.sDatabase);
    else if (a == "--extended") bOk = Value(o.sExtended);
    else if (a == "--host") bOk = Value(o.sTestHost);
    else if (a == "--module") bOk = Value(o.sModule);
    else if (a == "--scripted") bOk = Value(o.sScripted);
    else if (a == "--passthrough") bOk = Value(o.sPassThrough);
    else if (a == "--freetds") bOk = Value(o.sFreeTds);
    else if (a == "--password") {
      std::fputs("the password is read only from RURIR_TEST_PASSWORD or a prompt\n", stderr);
      return false;
    } else bOk = false;
    if (!bOk) {
      Usage();
      return false;
    }
  }
  o.bDemo = bDemoAsked || o.sServer.empty();
  return true;
}

// The password from the environment, else from the terminal without echo.
bool bReadPassword(std::string &sOut) {
  if (const char *psz = std::getenv("RURIR_TEST_PASSWORD")) {
    sOut = psz;
    return true;
  }
  FILE *pTty = std::fopen("/dev/tty", "r+");
  if (!pTty) return false;
  std::fputs("password: ", pTty);
  std::fflush(pTty);
  termios old{};
  const bool bTerm = tcgetattr(fileno(pTty), &old) == 0;
  if (bTerm) {
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(fileno(pTty), TCSAFLUSH, &quiet);
  }
  char aLine[512];
  const bool bRead = std::fgets(aLine, sizeof aLine, pTty) != nullptr;
  if (bTerm) tcsetattr(fileno(pTty), TCSAFLUSH, &old);
  std::fputs("\n", pTty);
  std::fclose(pTty);
  if (!bRead) return false;
  sOut = aLine;
  while (!sOut.empty() && (sOut.back() == '\n' || sOut.back() == '\r')) sOut.pop_back();
  std::memset(aLine, 0, sizeof aLine);
  return true;
}

// Names no one else uses: the program's own objects on a shared server.
SequenceNames UniqueNames(bool bDemo) {
  if (bDemo) return {"DEMO_ITEMS", "DEMO_TOTAL"};
  const std::string sTag = std::to_string(long(getpid())) + "_" + std::to_string(long(std::time(nullptr)));
  return {"RURIR_HOSTPROG_T_" + sTag, "RURIR_HOSTPROG_P_" + sTag};
}

// The host's connection description, held once by the program.
class CCnxDesc {
 public:
  CCnxDesc(const HostControls &host) : m_host(host), m_p(host.NewCnxDesc(4)) {}
  ~CCnxDesc() {
    if (m_p) static_cast<rurir::abi::IHostCnxDesc *>(m_p)->nRelease();
  }
  CCnxDesc(const CCnxDesc &) = delete;
  CCnxDesc &operator=(const CCnxDesc &) = delete;
  void Text(int nText, const std::string &s) {
    if (!s.empty()) m_host.CnxDescSetText(m_p, nText, Utf16(s).c_str());
  }
  rurir::abi::IHostCnxDesc *get() const { return static_cast<rurir::abi::IHostCnxDesc *>(m_p); }

 private:
  const HostControls &m_host;
  void *m_p;
};

int nRun(const Options &o) {
  std::string sPassword;
  std::string sDriverTarget;
  if (o.bDemo) {
    COutput::Line("rurir host program: demo mode on the demo driver (the scripted ODBC driver: no SQL engine,");
    COutput::Line("  it answers only the statements and catalog calls scripted for this sequence)");
    // A password of the demo's own, that the output must never show.
    sPassword = "demo-password-never-shown";
    sDriverTarget = o.sScripted;
  } else {
    COutput::Line("rurir host program: real server through the pass-through library over FreeTDS");
    if (!bReadPassword(sPassword)) {
      COutput::Line("FAILED: no password (set RURIR_TEST_PASSWORD or answer the prompt)");
      return 1;
    }
    // The pass-through library reports a driver version the module accepts;
    // FreeTDS's own would be refused.
    setenv("RURIR_PASSTHROUGH_DRIVER", o.sFreeTds.c_str(), 1);
    setenv("RURIR_PASSTHROUGH_DRIVER_VER", kAcceptedDriverVersion, 1);
    COutput::Detail(std::string("pass-through library ") + o.sPassThrough + " over " + o.sFreeTds +
                    ", reporting driver version " + kAcceptedDriverVersion);
    sDriverTarget = o.sPassThrough;
  }
  COutput::AddSecret(sPassword);
  CSequence::HoldInterruptions();
  CProgramHost host;
  if (!host.bStart(o.sTestHost, o.sModule, kDriverName, sDriverTarget)) return 1;
  const SequenceNames names = UniqueNames(o.bDemo);
  CDemoDriver demo;
  if (o.bDemo) {
    if (!demo.bLoad(sDriverTarget)) {
      COutput::Line("FAILED: the demo driver's controls are missing in " + sDriverTarget);
      return 1;
    }
    demo.Script(DemoNames{names.sTable, names.sProcedure});
  }
  bool bDone;
  {
    CCnxDesc desc(host.Host());
    desc.Text(kTestCnxDescUser, o.bDemo ? "demo" : o.sUser);
    desc.Text(kTestCnxDescPassword, sPassword);
    desc.Text(kTestCnxDescDataSource, o.bDemo ? "demo-server" : o.sServer);
    desc.Text(kTestCnxDescDatabase, o.bDemo ? "demo" : o.sDatabase);
    std::string sExtended = "Application Name=rurir host program";
    if (!o.bDemo && !o.sPort.empty()) sExtended += ";PORT=" + o.sPort;
    if (!o.sExtended.empty()) sExtended += ";" + o.sExtended;
    desc.Text(kTestCnxDescExtendedInfo, sExtended);
    CSequence sequence(host, desc.get(), names);
    bDone = sequence.bRun();
  }
  host.Stop();
  COutput::Line(bDone ? "done: every step succeeded" : "stopped after a failure");
  return bDone ? 0 : 1;
}

}  // namespace
}  // namespace rurir::hostprog

int main(int argc, char **argv) {
  using namespace rurir::hostprog;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      Usage();
      return 0;
    }
  Options o;
  if (!bParse(argc, argv, o)) return 2;
  return nRun(o);
}
