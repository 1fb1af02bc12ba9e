// The module (the DLL or program) that holds the engine's code: the instance under which its
// window classes are registered.
#pragma once

#include <windows.h>

namespace platform {

HMODULE ThisModule();

} // namespace platform
