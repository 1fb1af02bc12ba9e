// Parameters of URIs and headers: parsing ";name=value" lists, finding and changing entries.
#include "sipkit/msg/parse.h"

#include <algorithm>

namespace sipkit {

namespace parse {

// Replaces the contents of out. For "a=b;c" the first turn stores a with value b, the second c
// with hasValue false. On failure out may keep the parameters read before the bad one.
bool ParseParams(std::string_view s, Params& out, bool uriParams, Budget& budget) {
    out.clear();
    if (s.empty()) {
        return true;
    }
    size_t i = 0;
    // The end itself is a valid start: after "a=b;" one more turn runs with i = 4 and an empty
    // name, which the URI check refuses.
    while (i <= s.size()) {
        // Find the end of this parameter: ';' outside quotes; note the first '='.
        size_t j = i;
        size_t eqAt = npos;
        bool inQuote = false;
        while (true) {
            // Inside quotes ';' is not searched for, so it cannot end the parameter. The repeated
            // '=' just fills the fourth place.
            j = inQuote ? FindAny(s, j, '\\', '"', '=', '=') : FindAny(s, j, ';', '"', '=', '=');
            if (j == npos) {
                j = s.size();
                break;
            }
            char c = s[j];
            if (c == '=') {
                if (eqAt == npos) {
                    eqAt = j;
                }
            } else if (!inQuote) {
                if (c == ';') {
                    break;
                }
                inQuote = true; // '"'
            } else if (c == '"') {
                inQuote = false;
            } else if (j + 1 < s.size()) { // '\\' escapes the next character
                // Skipping the escaped character keeps \" from closing the quotes.
                ++j;
                if (s[j] == '=' && eqAt == npos) {
                    eqAt = j;
                }
            }
            ++j;
        }
        if (inQuote) {
            return false;
        }
        std::string_view name = TrimView(Mid(s, i, (eqAt == npos ? j : eqAt) - i));
        if (uriParams ? !CheckEscaped(name, chars::kParam) || name.empty() : !IsToken(name)) {
            return false;
        }
        std::string_view v;
        if (eqAt != npos) {
            v = TrimView(Mid(s, eqAt + 1, j - eqAt - 1));
            if (uriParams) {
                if (!CheckEscaped(v, chars::kParam)) {
                    return false;
                }
            } else if (!v.empty() && v[0] == '"') {
                // The closing quote must end the value, so "a"b is refused. Both quotes are
                // stored.
                if (v.size() < 2 || v.back() != '"') {
                    return false;
                }
            } else if (!v.empty() && v[0] == '[') {
                // IPv6 reference (received, maddr)
            } else if (!IsToken(v)) {
                return false;
            }
        }
        if (!MakeRoom(out, budget)) {
            return false;
        }
        Param& param = out.emplace_back();
        param.name.assign(name);
        if (eqAt != npos) {
            param.value.assign(v);
            param.hasValue = true;
        }
        if (j >= s.size()) {
            break;
        }
        i = j + 1;
    }
    return true;
}

} // namespace parse

const Param* FindParam(const Params& params, std::string_view name) {
    for (const auto& p : params) {
        // With duplicates the first wins. The pointer holds until params is changed.
        if (IEquals(p.name, name)) {
            return &p;
        }
    }
    return nullptr;
}

void SetParam(Params& params, std::string_view name, std::string_view value, bool hasValue) {
    for (auto& p : params) {
        if (IEquals(p.name, name)) {
            // The entry keeps its place and its name's spelling; later duplicates stay as they
            // are.
            p.value.assign(value);
            p.hasValue = hasValue;
            return;
        }
    }
    params.push_back(Param{std::string(name), std::string(value), hasValue});
}

void RemoveParam(Params& params, std::string_view name) {
    // All duplicates go. The name must not view an entry of params, since remove_if moves entries
    // while still comparing.
    params.erase(std::remove_if(params.begin(), params.end(),
                                [&](const Param& p) { return IEquals(p.name, name); }),
                 params.end());
}

} // namespace sipkit
