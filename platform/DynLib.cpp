// dlopen-based loading. Two rules differ from plain dl* use on purpose: a
// symbol is accepted only from the handle's own object (dlsym also searches
// its dependencies), and a null handle is refused (for dlsym it would mean
// "search everything" and find the module's own exports).
#include "platform/DynLib.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/LastError.h"

namespace rurir::platform {
namespace {

// Units are joined into code points and written as one to four bytes. The result is true on every
// return; running out of memory shows as an exception from the string's growth, which LoadLibraryW
// catches.
bool bAppendUtf8(std::string &out, const char16_t *p) {
  for (; *p; ++p) {
    uint32_t c = *p;
    // Reading p[1] stays inside the text because *p is not the terminator. Example: D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate names no file we could open
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// Decoding does not fail on malformed input: bad bytes become U+FFFD and each round consumes at
// least one byte, so the loop ends.
std::u16string Utf16FromUtf8(const std::string &s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c = 0xFFFD;
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // impossible lead.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 1) {
      c = b;
    } else if (n > 1 && i + n <= s.size()) {
      // Keeps the payload bits of the lead byte: for n = 3 the mask is 0xFF >> 4 = 0x0F.
      c = b & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
          c = 0xFFFD;
          // Resume at the byte that broke the sequence, since it may start a character itself: E2
          // 41 42 gives U+FFFD, "A", "B".
          n = k;
          break;
        }
        c = (c << 6) | (t & 0x3F);
      }
    } else {
      // A bad lead, or a sequence cut off by the end of the text, costs one byte and one U+FFFD.
      n = 1;
    }
    i += n;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
    }
  }
  return out;
}

// Whether the file looks like a shared library this process could map.
bool bIsLoadableElf(const char *pszPath, int *pnOpenErrno) {
  *pnOpenErrno = 0;
  // Failure to open is reported through pnOpenErrno; false with 0 there means the file opened but
  // its header did not fit.
  int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *pnOpenErrno = errno;
    return false;
  }
  Elf64_Ehdr header{};
  ssize_t n = read(fd, &header, sizeof header);
  close(fd);
  return n == static_cast<ssize_t>(sizeof header) &&
         std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
         header.e_machine == EM_X86_64 && header.e_type == ET_DYN;
}

// Sorts the loader's message by its wording. kErrorModNotFound is also the answer for null or
// unrecognised text, so nLoadErrorCode treats it as provisional.
uint32_t nCodeFromLoaderText(const char *pszText) {
  if (!pszText) return kErrorModNotFound;
  static const char *const kNotLoadable[] = {
      "invalid ELF header", "wrong ELF class", "file too short", "ELF file",
      "only ET_DYN and ET_EXEC", "cannot dynamically load", "ELF load command"};
  if (std::strstr(pszText, "Permission denied")) return kErrorAccessDenied;
  for (const char *pszPart : kNotLoadable)
    if (std::strstr(pszText, pszPart)) return kErrorBadExeFormat;
  return kErrorModNotFound;
}

}  // namespace

uint32_t nLoadErrorCode(const char *pszPath, const char *pszText) {
  uint32_t nCode = nCodeFromLoaderText(pszText);
  // A bare name was looked up along the loader's search path, so there is no single file to
  // inspect.
  if (nCode != kErrorModNotFound || !pszPath || !std::strchr(pszPath, '/')) return nCode;
  // The loader says "not found" for a file of another machine too; look at
  // the file itself when it is there.
  int nOpenErrno = 0;
  if (access(pszPath, F_OK) != 0) return kErrorModNotFound;
  if (bIsLoadableElf(pszPath, &nOpenErrno)) return kErrorModNotFound;  // a dependency is absent
  if (nOpenErrno == EACCES || nOpenErrno == EPERM) return kErrorAccessDenied;
  if (nOpenErrno == 0) return kErrorBadExeFormat;
  // The file exists but could not be opened for some other reason, so the loader's verdict stands.
  return kErrorModNotFound;
}

namespace {
// RTLD_NEXT is a pseudo-handle as well: dlsym would search the objects after the caller's instead
// of one library.
bool bValidHandle(ModuleHandle h) { return h != nullptr && h != RTLD_NEXT; }
}  // namespace

ModuleHandle LoadLibraryA(const char *pszPath) {
  // dlopen takes a null name as the main program and would succeed, so it must not get that far.
  if (!pszPath || !*pszPath) {
    SetLastErrorCode(kErrorInvalidParameter);
    return nullptr;
  }
  // A relative path with a directory is made absolute now: the loader keeps
  // the name as given, and the current directory may change later.
  std::string absolute;
  if (pszPath[0] != '/' && std::strchr(pszPath, '/')) {
    char szCwd[PATH_MAX];
    try {
      if (getcwd(szCwd, sizeof szCwd)) absolute = std::string(szCwd) + "/" + pszPath;
    } catch (...) {
      SetLastErrorCode(kErrorOutOfMemory);
      return nullptr;
    }
    // The string is declared outside this block because pszPath points into it until the end of
    // the function. If getcwd failed, the relative path is used unchanged.
    if (!absolute.empty()) pszPath = absolute.c_str();
  }
  // Discards any message left by an earlier call, so the text read after a failure belongs to this
  // load.
  dlerror();
  void *h = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
  if (h) {
    SetLastErrorCode(kErrorSuccess);
    return h;
  }
  // Fetched once and kept, because reading dlerror clears it and both the code and the detail need
  // the text.
  const char *pszText = dlerror();
  SetLastErrorCodeWithDetail(nLoadErrorCode(pszPath, pszText), pszText);
  return nullptr;
}

ModuleHandle LoadLibraryW(const char16_t *pszPath) {
  if (!pszPath) return LoadLibraryA(nullptr);
  std::string path;
  try {
    bAppendUtf8(path, pszPath);
  } catch (...) {
    SetLastErrorCode(kErrorOutOfMemory);
    return nullptr;
  }
  return LoadLibraryA(path.c_str());
}

void *GetProcAddress(ModuleHandle hModule, const char *pszName) {
  if (!bValidHandle(hModule)) {
    SetLastErrorCode(kErrorInvalidHandle);
    return nullptr;
  }
  if (!pszName) {
    SetLastErrorCode(kErrorInvalidParameter);
    return nullptr;
  }
  // The link map identifies the loaded object; comparing its pointer with that of the symbol's
  // object shows who owns the address.
  link_map *pOwn = nullptr;
  if (dlinfo(hModule, RTLD_DI_LINKMAP, &pOwn) != 0 || !pOwn) {
    SetLastErrorCode(kErrorInvalidHandle);
    return nullptr;
  }
  dlerror();
  void *p = dlsym(hModule, pszName);
  Dl_info info{};
  link_map *pFound = nullptr;
  // A symbol found in a dependency fails the last test, as does an address in no loaded object the
  // second. A symbol whose value is null counts as missing too. Success leaves the last error
  // unchanged.
  if (!p || !dladdr1(p, &info, reinterpret_cast<void **>(&pFound), RTLD_DL_LINKMAP) ||
      pFound != pOwn) {
    SetLastErrorCode(kErrorProcNotFound);
    return nullptr;
  }
  return p;
}

int FreeLibrary(ModuleHandle hModule) {
  if (!bValidHandle(hModule)) {
    SetLastErrorCode(kErrorInvalidHandle);
    return 0;
  }
  dlerror();
  // This drops one reference; the library stays mapped while other loads or dependents still hold
  // it.
  if (dlclose(hModule) != 0) {
    SetLastErrorCodeWithDetail(kErrorInvalidHandle, dlerror());
    return 0;
  }
  return 1;
}

bool bGetModuleFileNameUtf8(ModuleHandle hModule, std::string *pPath) {
  try {
    std::string name;
    // A handle that bValidHandle refuses is no error here: the name stays empty and the executable
    // is answered.
    if (bValidHandle(hModule)) {
      link_map *pMap = nullptr;
      if (dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) != 0 || !pMap) {
        SetLastErrorCode(kErrorInvalidHandle);
        return false;
      }
      // The main program's own map carries an empty name, so its handle also ends up at the
      // executable.
      if (pMap->l_name) name = pMap->l_name;
    }
    if (name.empty()) name = "/proc/self/exe";  // the executable itself
    // Resolves symbolic links, including /proc/self/exe. When it fails, for instance because the
    // file was removed after loading, the recorded name is used, joined to the current directory
    // if relative.
    char *pszReal = realpath(name.c_str(), nullptr);
    if (pszReal) {
      *pPath = pszReal;
      std::free(pszReal);
    } else if (name[0] == '/') {
      *pPath = name;
    } else {
      char szCwd[PATH_MAX];
      if (!getcwd(szCwd, sizeof szCwd)) {
        SetLastErrorFromErrno(errno);
        return false;
      }
      *pPath = std::string(szCwd) + "/" + name;
    }
    return true;
  } catch (...) {
    SetLastErrorCode(kErrorOutOfMemory);
    return false;
  }
}

uint32_t GetModuleFileNameW(ModuleHandle hModule, char16_t *pBuffer, uint32_t nSize) {
  std::string path;
  if (!bGetModuleFileNameUtf8(hModule, &path)) return 0;
  std::u16string wide;
  try {
    wide = Utf16FromUtf8(path);
  } catch (...) {
    SetLastErrorCode(kErrorOutOfMemory);
    return 0;
  }
  // There is no size query: a null or empty buffer gives 0, not the length needed.
  if (!pBuffer || nSize == 0) {
    SetLastErrorCode(kErrorInsufficientBuffer);
    return 0;
  }
  // nSize is at least 1 here, so nSize - 1 cannot wrap. A path of 10 units with nSize 10 stores 9
  // and the terminator and answers 10; with nSize 11 it fits whole and also answers 10, so only
  // the last error tells the two apart.
  if (wide.size() + 1 > nSize) {
    std::memcpy(pBuffer, wide.data(), (nSize - 1) * sizeof(char16_t));
    pBuffer[nSize - 1] = 0;
    SetLastErrorCode(kErrorInsufficientBuffer);
    return nSize;
  }
  std::memcpy(pBuffer, wide.data(), wide.size() * sizeof(char16_t));
  pBuffer[wide.size()] = 0;
  SetLastErrorCode(kErrorSuccess);
  return static_cast<uint32_t>(wide.size());
}

}  // namespace rurir::platform
