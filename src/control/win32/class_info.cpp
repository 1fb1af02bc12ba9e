/*
 * Answers a container's questions about the control's class: type information comes from the
 * registered type library, so DllRegisterServer must have run first, while the event interface's
 * id is a constant.
 */
#include "control/win32/class_info.h"

#include "control/ids.h"

HRESULT RowanTypeInfo(REFGUID guid, LCID lcid, ITypeInfo** info) {
    if (info == nullptr)
        return E_POINTER;
    *info = nullptr;
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadRegTypeLib(LIBID_zek_rowanLib, kRowanLibMajor, kRowanLibMinor, lcid, &lib);
    if (FAILED(hr))
        return hr;
    hr = lib->GetTypeInfoOfGuid(guid, info);
    // The type information keeps its library alive by itself.
    lib->Release();
    return hr;
}

HRESULT RowanClassInfo::GetClassInfo(ITypeInfo** ppTI) {
    return RowanTypeInfo(CLSID_zek_rowan, 0, ppTI);
}

HRESULT RowanClassInfo::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    if (pGUID == nullptr)
        return E_POINTER;
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGUID = GUID_NULL;
        return E_INVALIDARG;
    }
    *pGUID = DIID__Dzek_rowanEvents;
    return S_OK;
}
