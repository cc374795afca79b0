// Loading of dynamic libraries with the behaviour the module's callers expect
// of LoadLibrary, GetProcAddress, FreeLibrary and GetModuleFileName: failures
// set the thread's last error (platform/LastError.h). A module handle is the
// dlopen handle. Never changes the current directory.
#pragma once
#include <cstdint>
#include <string>

namespace rurir::platform {

using ModuleHandle = void *;

// A name with a directory is loaded from there; a bare name goes to the
// dynamic loader's search (never the current directory). Always RTLD_NOW |
// RTLD_LOCAL. Null on failure, last error 126 (the file or a library it needs
// is absent), 193 (not a loadable library for this process) or 5 (access
// denied), with the loader's own text as the detail.
ModuleHandle LoadLibraryW(const char16_t *pszPath);
ModuleHandle LoadLibraryA(const char *pszPath);

// An address only when it lies in the handle's own object (not in one of its
// dependencies). Null handle: refused (6). Missing: null, last error 127.
void *GetProcAddress(ModuleHandle hModule, const char *pszName);

// 1 on success; 0 with last error 6 for a null handle or one the loader
// refuses. The handle must come from LoadLibraryW/A (as on Win32, anything
// else is the caller's fault).
int FreeLibrary(ModuleHandle hModule);

// The absolute path of the handle's file (a null handle: the executable).
// Writes at most nSize units with the terminator; answers the length without
// it, or nSize with last error 122 when truncated, or 0 on failure (6).
uint32_t GetModuleFileNameW(ModuleHandle hModule, char16_t *pBuffer, uint32_t nSize);
// The same path as UTF-8; false (last error set) on failure.
bool bGetModuleFileNameUtf8(ModuleHandle hModule, std::string *pPath);

// The last-error code LoadLibrary sets for a failed load of pszPath, from the
// loader's text and, when the path names an existing file, the file itself.
uint32_t nLoadErrorCode(const char *pszPath, const char *pszLoaderText);

}  // namespace rurir::platform
