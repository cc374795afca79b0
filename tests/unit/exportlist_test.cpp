// librurir.so exports exactly its entry points: the defined global symbols of
// its dynamic symbol table are compared with this list.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/TestHost.h"

namespace {

// The module's entry points; each joins here when it works.
const std::set<std::string> kExpectedExports = {
    "CheckVersion",
    "bDLLCompatible",
    "bExternalInitLibrary",
    "ExternalTermLibrary",
    "Execution",
    "bInitKSCalcFromVM",
    "bInitKSConvFromVM",
    "CommandeComposante",
    "piQueryInterface",
};

// Defined global and weak symbols of an ELF64 file's dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A file that cannot be opened, or that is shorter than an ELF header, gives an empty set. The
  // first test asserts that the set is not empty, so a failed read shows up as one clear failure
  // and not as nine missing exports.
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto *pHeader = reinterpret_cast<const Elf64_Ehdr *>(image.data());
  const auto *pSections = reinterpret_cast<const Elf64_Shdr *>(image.data() + pHeader->e_shoff);
  for (int i = 0; i < pHeader->e_shnum; ++i) {
    if (pSections[i].sh_type != SHT_DYNSYM) continue;
    // For a SHT_DYNSYM section, sh_link is the index of its string table, and st_name counts from
    // the start of that table.
    const Elf64_Shdr &strings = pSections[pSections[i].sh_link];
    const auto *pSymbols = reinterpret_cast<const Elf64_Sym *>(image.data() + pSections[i].sh_offset);
    size_t nSymbols = pSections[i].sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is the reserved undefined symbol, so the walk starts at 1.
    for (size_t k = 1; k < nSymbols; ++k) {
      const Elf64_Sym &symbol = pSymbols[k];
      unsigned char nBind = ELF64_ST_BIND(symbol.st_info);
      // Undefined entries are imports, names the module expects from other libraries, and do not
      // count as exports.
      if (symbol.st_shndx == SHN_UNDEF) continue;
      // GNU unique symbols are visible to other modules just as global ones are, so one that
      // slipped out would have to be reported too.
      if (nBind != STB_GLOBAL && nBind != STB_WEAK && nBind != STB_GNU_UNIQUE) continue;
      names.insert(image.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(ExportList, ModuleDefinesExactlyItsEntryPoints) {
  std::set<std::string> actual = DefinedDynamicSymbols(rurir::testing::pszModulePath());
  ASSERT_FALSE(actual.empty()) << "no dynamic symbols read from " << rurir::testing::pszModulePath();
  std::set<std::string> missing, extra;
  // std::set_difference needs both ranges sorted by the same order, which std::set provides. The
  // two calls swap the sets: the first finds listed names the module lacks, the second names it
  // defines beyond the list.
  std::set_difference(kExpectedExports.begin(), kExpectedExports.end(), actual.begin(), actual.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(actual.begin(), actual.end(), kExpectedExports.begin(), kExpectedExports.end(),
                      std::inserter(extra, extra.end()));
  for (const auto &name : missing) ADD_FAILURE() << "missing export: " << name;
  for (const auto &name : extra) ADD_FAILURE() << "unexpected export: " << name;
}

TEST(ExportList, EveryListedExportResolvesThroughTheLoader) {
  for (const auto &name : kExpectedExports)
    EXPECT_NE(rurir::testing::pModuleSymbol(name.c_str()), nullptr) << name;
}

}  // namespace
