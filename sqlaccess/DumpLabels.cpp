// Dump labels: the registered driver's texts, or the built-in ones.
#include "sqlaccess/DumpLabels.h"

#include "sqlaccess/DriverServices.h"

namespace rurir {
namespace {

// Each built-in text already carries the one space appended behind every
// label, so texts that end in a space end in two.
constexpr const char16_t *kaBuiltInLabels[kDumpLabelCount + 1] = {
    u"",
    u"Texte de la requête : ",
    u"Nombre de paramètres : ",
    u"Paramètre : ",
    u"Type K-Script ",
    u"Type ADO ",
    u"Valeur ",
    u"Echec de la conversion de la valeur en texte. ",
    u"",
    u"",
    u"",
    u"Informations de bind des paramètres : ",
    u"Connexion parameters :  ",
    u"DataSource :  ",
    u"Provider :  ",
    u"Utilisateur :  ",
    u"Database :  ",
    u"Connexion Timeout :  ",
    u"Command Timeout :  ",
    u"Lock Timeout :  ",
    u"Cursor Position :  ",
    u"Unicode actived :  ",
    u"Lock Tag :  ",
    u"Lock mode :  ",
    u"NX5 compatible Date Format :  ",
    u"Charset :  ",
    u"KS Page Code :  ",
    u"Connexion Page Code:  ",
    u"Native Library :  ",
};

}  // namespace

const char16_t *pszGetBuiltInDumpLabel(int nLabel) {
  return (nLabel >= 1 && nLabel <= kDumpLabelCount) ? kaBuiltInLabels[nLabel] : u"";
}

const char16_t *pszGetDumpLabel(int nLabel) {
  if (nLabel < 1 || nLabel > kDumpLabelCount) return u"";
  if (CDriverServices *pDriver = pGetDriverServices()) {
    if (const char16_t *pszLabel = pDriver->pszGetDumpLabel(nLabel)) return pszLabel;
  }
  return kaBuiltInLabels[nLabel];
}

}  // namespace rurir
