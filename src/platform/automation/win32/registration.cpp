// The registration steps that Windows does itself: the module's path, the type library
// registered from the module's TYPELIB resource, and the text form of a GUID.
#include <string>

#include "platform/automation/framework.h"
#include "platform/automation/runtime.h"

namespace automation {

std::string GuidText(REFGUID guid) {
    OLECHAR wide[40];
    if (StringFromGUID2(guid, wide, 40) == 0)
        return "";
    std::string text;
    for (const OLECHAR* p = wide; *p != 0; ++p)
        text.push_back(static_cast<char>(*p)); // hex digits, dashes and braces only
    return text;
}

HMODULE ModuleHandle(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

std::string ModulePath(const void* address) {
    HMODULE module = ModuleHandle(address);
    if (module == nullptr)
        return "";
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return "";
    return std::string(path, n);
}

HRESULT RegisterTypeLibrary(const TypeLibInfo&, const std::string& modulePath) {
    // The library is the module's TYPELIB 1; registering it writes its keys and those of every
    // interface it describes.
    std::wstring wide;
    int n = MultiByteToWideChar(CP_ACP, 0, modulePath.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return E_INVALIDARG;
    wide.assign(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, modulePath.c_str(), -1, wide.data(), n);
    ITypeLib* tlib = nullptr;
    HRESULT hr = LoadTypeLibEx(wide.c_str(), REGKIND_NONE, &tlib);
    if (FAILED(hr))
        return hr;
    std::wstring dir = wide.substr(0, wide.find_last_of(L"\\/"));
    hr = RegisterTypeLib(tlib, wide.data(), dir.data());
    tlib->Release();
    return hr;
}

HRESULT UnregisterTypeLibrary(const TypeLibInfo& lib) {
    return UnRegisterTypeLib(lib.libid, lib.major, lib.minor, 0,
                             sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
}

} // namespace automation
