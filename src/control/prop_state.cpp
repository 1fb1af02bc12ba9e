#include "control/prop_state.h"

#include "control/control.h"

DWORD SaveRowanVersion(Czek_rowanCtrl* ctrl) {
    PropExchange px{false, 0};
    ctrl->DoPropExchange(&px);
    return px.version;
}

HRESULT LoadRowanVersion(Czek_rowanCtrl* ctrl, DWORD version) {
    // A minor version of the same major loads (and converts on the next save); another major
    // is state of a control this one does not know.
    if ((version >> 16) != (kRowanPropVersion >> 16))
        return E_FAIL;
    PropExchange px{true, version};
    ctrl->DoPropExchange(&px);
    return S_OK;
}

void RowanStateBytes(DWORD version, BYTE out[kRowanStateBytes]) {
    for (size_t i = 0; i < kRowanStateBytes; i++)
        out[i] = static_cast<BYTE>(version >> (8 * i));
}

HRESULT RowanStateVersion(const BYTE* data, size_t size, DWORD* version) {
    if (data == nullptr || size < kRowanStateBytes)
        return E_FAIL;
    DWORD v = 0;
    for (size_t i = 0; i < kRowanStateBytes; i++)
        v |= static_cast<DWORD>(data[i]) << (8 * i);
    *version = v;
    return S_OK;
}
