// A process locale that writes numbers with a decimal comma (and other day
// names), for tests that show the module ignores the process locale. Not a
// locale service of the module.
#pragma once
#include <string>

namespace rurir::testing {

// An installed such locale, else one compiled from the system's locale
// sources into a temporary directory named by LOCPATH; inactive when neither
// can be had. The destructor puts the C locale back and removes the directory.
class CDecimalCommaLocale {
 public:
  CDecimalCommaLocale();
  ~CDecimalCommaLocale();
  CDecimalCommaLocale(const CDecimalCommaLocale &) = delete;
  CDecimalCommaLocale &operator=(const CDecimalCommaLocale &) = delete;
  bool bActive() const { return m_bActive; }

 private:
  bool bTry(const char *pszName);

  bool m_bActive = false;
  bool m_bHadLocPath = false;
  std::string m_sOldLocPath;
  std::string m_sDir;
};

}  // namespace rurir::testing
