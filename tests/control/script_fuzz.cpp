// zekhost's script parser on arbitrary text: it either reads the script or reports a line, and
// never reads or writes out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<zekhost::Statement> script;
    zekhost::ScriptError error{};
    if (zekhost::ParseScript(text, &script, &error)) {
        for (const auto& s : script)
            for (const auto& v : s.values)
                (void)v.Show();
    } else if (error.line < 1 || error.message.empty()) {
        __builtin_trap(); // every refusal names its line and what was expected
    }
    return 0;
}
