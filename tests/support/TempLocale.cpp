// A decimal-comma process locale for tests, made on the fly when none is installed.
#include "support/TempLocale.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace rurir::testing {

CDecimalCommaLocale::CDecimalCommaLocale() {
  for (const char *psz : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
    if (bTry(psz)) return;
  if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0) return;
  char aTemplate[] = "/tmp/rurir-locale-XXXXXX";
  if (!mkdtemp(aTemplate)) return;
  m_sDir = aTemplate;
  const std::string sCommand =
      "localedef -c -i de_DE -f UTF-8 '" + m_sDir + "/de_DE.UTF-8' >/dev/null 2>&1";
  // Warnings give a non-zero status; whether the locale loads is what counts.
  (void)std::system(sCommand.c_str());
  if (const char *pszOld = std::getenv("LOCPATH")) {
    m_bHadLocPath = true;
    m_sOldLocPath = pszOld;
  }
  setenv("LOCPATH", m_sDir.c_str(), 1);
  bTry("de_DE.UTF-8");
}

CDecimalCommaLocale::~CDecimalCommaLocale() {
  std::setlocale(LC_ALL, "C");
  if (m_sDir.empty()) return;
  if (m_bHadLocPath)
    setenv("LOCPATH", m_sOldLocPath.c_str(), 1);
  else
    unsetenv("LOCPATH");
  (void)std::system(("rm -rf '" + m_sDir + "'").c_str());
}

bool CDecimalCommaLocale::bTry(const char *pszName) {
  if (!std::setlocale(LC_ALL, pszName)) return false;
  if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
    std::setlocale(LC_ALL, "C");
    return false;
  }
  m_bActive = true;
  return true;
}

}  // namespace rurir::testing
