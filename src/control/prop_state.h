// The control's state as a container stores it: the property-exchange version and nothing else
// (no property is exchanged). In a stream it is four bytes, least significant first.
#pragma once

#include <cstddef>

#include "platform/automation/automation.h"

class Czek_rowanCtrl;

constexpr size_t kRowanStateBytes = 4;

// Runs the exchange for saving and returns the version it wrote.
DWORD SaveRowanVersion(Czek_rowanCtrl* ctrl);
// Runs the exchange for loading `version`. E_FAIL, and nothing loaded, for a major version other
// than the control's.
HRESULT LoadRowanVersion(Czek_rowanCtrl* ctrl, DWORD version);

void RowanStateBytes(DWORD version, BYTE out[kRowanStateBytes]);
// The version held in `size` bytes; E_FAIL when they are too few.
HRESULT RowanStateVersion(const BYTE* data, size_t size, DWORD* version);
