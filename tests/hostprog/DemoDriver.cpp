// The demo mode's ODBC driver (see DemoDriver.h).
#include "tests/hostprog/DemoDriver.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace rurir::hostprog {

#define RURIR_DEMO_BIND(field, name) ((field = m_library.Get<decltype(field)>(name)) != nullptr)

bool CDemoDriver::bLoad(const std::string &sPath) {
  if (!m_library.bLoad(sPath)) return false;
  return RURIR_DEMO_BIND(m_Reset, "ScriptReset") && RURIR_DEMO_BIND(m_SetStrict, "ScriptSetStrict") &&
         RURIR_DEMO_BIND(m_AcceptText, "ScriptAcceptText") && RURIR_DEMO_BIND(m_SetInfoText, "ScriptSetInfoText") &&
         RURIR_DEMO_BIND(m_QueueRows, "ScriptQueueResultRows") &&
         RURIR_DEMO_BIND(m_SetColumn, "ScriptSetResultColumn") &&
         RURIR_DEMO_BIND(m_AddRowFor, "ScriptAddResultRowFor") && RURIR_DEMO_BIND(m_SetCell, "ScriptSetRowCell") &&
         RURIR_DEMO_BIND(m_SetOutput, "ScriptSetOutputParam") &&
         RURIR_DEMO_BIND(m_AddLeadingCount, "ScriptAddLeadingCount") &&
         RURIR_DEMO_BIND(m_SetLeadingCountsFor, "ScriptSetLeadingCountsFor");
}

#undef RURIR_DEMO_BIND

void CDemoDriver::Script(const DemoNames &names) {
  m_Reset();
  m_SetStrict(1);
  // A version the module's driver check accepts.
  m_SetInfoText(SQL_DRIVER_VER, "17.10.0001");
  m_SetInfoText(SQL_DRIVER_NAME, "rurir demo driver (scripted, no SQL engine)");
  (void)names;
}

}  // namespace rurir::hostprog
