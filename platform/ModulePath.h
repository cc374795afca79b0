// The file of this module itself, found through the address of one of its own
// functions (the host may load it under any name and from any directory).
// Loaded libraries and the executable: platform/DynLib.h.
#pragma once
#include <string>

namespace rurir::platform {

// The absolute path (UTF-8) of the object holding this code; false when the
// dynamic loader cannot tell.
bool bGetOwnModulePathUtf8(std::string *pPath);

}  // namespace rurir::platform
