// The one way to make a function visible outside the module. Everything else is
// hidden by default and kept local by the linker version script.
#pragma once
#define RURIR_EXPORT extern "C" __attribute__((visibility("default")))
