// zekhost: a container for the control. It registers the control's module, or creates the
// control by its ProgID through the registration store, advises an event sink and runs a script
// of method calls and property accesses, pumping the control's window while it waits.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/ids.h"
#include "event_log.h"
#include "platform/automation/framework.h"
#include "script.h"

namespace {

// The process exit statuses. kScriptError also covers a bad command line and an unreadable script
// file, and kFailed a registration entry point that returned a failure.
enum Exit { kOk = 0, kFailed = 1, kScriptError = 2, kHostError = 3 };

void Usage(FILE* f) {
    std::fprintf(f,
                 "usage: zekhost [--progid ID] SCRIPT|-   run a script against the control\n"
                 "       zekhost --register LIBRARY       register the control's module\n"
                 "       zekhost --unregister LIBRARY     unregister it\n"
                 "       zekhost --help\n"
                 "The control is created by its ProgID (default %s) through the registration\n"
                 "store ($XDG_CONFIG_HOME/zek/registry). Exit status: 0 done, 1 a wait or expect\n"
                 "failed, 2 a script line could not be read, bound or called, 3 no control.\n\n",
                 kRowanCtrlProgId);
    std::fputs(zekhost::ScriptHelp(), f);
}

// Loads the module into this process and calls the entry point it exports for registering or
// unregistering itself; no control is created on this path.
int SelfRegister(const char* library, bool reg) {
    // RTLD_NOW resolves the module's functions at load, so a missing symbol is reported here
    // through dlerror and not in the middle of registration.
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "zekhost: cannot load %s: %s\n", library, dlerror());
        return kHostError;
    }
    const char* entry = reg ? "DllRegisterServer" : "DllUnregisterServer";
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(lib, entry));
    if (fn == nullptr) {
        std::fprintf(stderr, "zekhost: %s has no %s\n", library, entry);
        return kHostError;
    }
    CoInitialize(nullptr);
    HRESULT hr = fn();
    CoUninitialize();
    if (FAILED(hr)) {
        std::fprintf(stderr, "zekhost: %s failed: 0x%08X\n", entry, static_cast<unsigned>(hr));
        return kFailed;
    }
    std::printf("%s: %s succeeded\n", library, entry);
    return kOk;
}

// Returns false only when a named file can't be opened. Binary mode keeps the bytes as they are;
// the lexer skips a carriage return between tokens.
bool ReadScript(const std::string& path, std::string* text) {
    std::stringstream ss;
    if (path == "-") {
        ss << std::cin.rdbuf();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        ss << in.rdbuf();
    }
    *text = ss.str();
    return true;
}

int RunScript(const std::string& path, const std::string& progId) {
    std::string text;
    if (!ReadScript(path, &text)) {
        std::fprintf(stderr, "zekhost: cannot read %s\n", path.c_str());
        return kScriptError;
    }
    // The whole script is parsed before COM is started, so a syntax error on the last line means
    // that no statement has run and no control was created.
    std::vector<zekhost::Statement> script;
    zekhost::ScriptError error{};
    if (!zekhost::ParseScript(text, &script, &error)) {
        std::fprintf(stderr, "zekhost: %s:%d: %s\n", path.c_str(), error.line,
                     error.message.c_str());
        return kScriptError;
    }

    CoInitialize(nullptr);
    CLSID clsid{};
    BSTR wide = automation::AllocBstr(progId.c_str());
    // The BSTR is needed just for this lookup and is freed at once, whether or not the lookup
    // succeeded. A failed hr then skips the creation and reaches the shared error report.
    HRESULT hr = CLSIDFromProgID(wide, &clsid);
    SysFreeString(wide);
    IDispatch* control = nullptr;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&control));
    if (FAILED(hr)) {
        std::fprintf(stderr, "zekhost: cannot create %s: 0x%08X (is it registered?)\n",
                     progId.c_str(), static_cast<unsigned>(hr));
        CoUninitialize();
        return kHostError;
    }
    // The sink lives on this stack frame and its Release never deletes it, so it has to stay alive
    // until the Unadvise below has disconnected it.
    zekhost::EventLog log(stdout);
    IConnectionPointContainer* cpc = nullptr;
    IConnectionPoint* cp = nullptr;
    DWORD cookie = 0;
    if (SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(&cpc)))) {
        // FindConnectionPoint hands over a reference in cp that outlasts the container interface,
        // which can therefore be released right away. A null cp afterwards means no event source;
        // the script still runs, but its waits can't be met.
        if (SUCCEEDED(cpc->FindConnectionPoint(DIID__Dzek_rowanEvents, &cp)))
            cp->Advise(&log, &cookie);
        cpc->Release();
    }
    if (cp == nullptr)
        std::fprintf(stderr, "zekhost: the control offers no events\n");

    // The runner gets the control and the log as plain pointers, and the same stdout as the log,
    // so results and events appear in one stream in order.
    zekhost::Runner runner(control, &log, stdout, path);
    zekhost::RunResult r = runner.Run(script);

    // Teardown runs in reverse: disconnect the sink, drop the connection point, drop the control,
    // and only then CoUninitialize, because interface pointers must not be used after it.
    if (cp != nullptr) {
        cp->Unadvise(cookie);
        cp->Release();
    }
    control->Release();
    CoUninitialize();
    std::fflush(stdout);
    return r == zekhost::kRunOk ? kOk : r == zekhost::kRunFailed ? kFailed : kScriptError;
}

} // namespace

int main(int argc, char** argv) {
    std::string progId = kRowanCtrlProgId;
    std::vector<std::string> rest;
    // Arguments take effect from left to right: --help and --register return as soon as they are
    // reached, so anything after them is not looked at.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return kOk;
        }
        if ((a == "--register" || a == "--unregister") && i + 1 < argc)
            return SelfRegister(argv[i + 1], a == "--register");
        // With no value after it, --progid falls through to the unknown-option message below, as
        // do --register and --unregister.
        if (a == "--progid" && i + 1 < argc) {
            progId = argv[++i];
            continue;
        }
        // The length test lets a single "-" through as the script path, which ReadScript takes as
        // standard input.
        if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "zekhost: unknown option %s\n", a.c_str());
            Usage(stderr);
            return kScriptError;
        }
        rest.push_back(a);
    }
    if (rest.size() != 1) {
        Usage(stderr);
        return kScriptError;
    }
    return RunScript(rest[0], progId);
}
