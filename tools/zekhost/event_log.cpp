/*
 * Receives the control's events through IDispatch, writes each one out as a readable line and
 * stores it for later matching. Invoke turns the arguments into parallel lists of numbers and
 * texts, builds the trace line from them and appends the event to events_. Take then searches that
 * vector from taken_ onwards and moves taken_ past a match, so events are consumed in arrival
 * order and one event never satisfies two waits.
 */
#include "event_log.h"

#include <cctype>
#include <cstring>

#include "control/dispatch_table.h"
#include "control/ids.h"

namespace zekhost {

namespace {

std::string Quote(const std::string& s) {
    std::string out = "\"";
    // Bytes from 0x80 up are copied as they are. The unsigned cast matters: as a signed char they
    // would be negative and pass for control characters.
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // tolower is undefined for negative values other than EOF, hence the casts.
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

HRESULT EventLog::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__Dzek_rowanEvents) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT EventLog::GetTypeInfoCount(UINT* n) {
    if (n == nullptr)
        return E_POINTER;
    *n = 0;
    return S_OK;
}

HRESULT EventLog::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                         UINT*) {
    Event e;
    e.id = id;
    // A DISPID that is not in kRowanEvents keeps this fallback name, such as "event7" for 7.
    e.name = "event" + std::to_string(id);
    for (const auto& info : kRowanEvents)
        if (info.dispid == id)
            e.name = info.name;
    e.line = e.name + "(";
    UINT n = params != nullptr ? params->cArgs : 0;
    for (UINT i = 0; i < n; i++) {
        // Automation passes arguments last first, so argument i of n sits at n - 1 - i; with
        // three, the first is rgvarg[2].
        const VARIANT& a = params->rgvarg[n - 1 - i];
        std::string text;
        long long number = 0;
        if (a.vt == VT_BSTR) {
            text = automation::NarrowText(a.bstrVal);
            e.line += (i ? ", " : "") + Quote(text);
        } else {
            VARIANT v;
            VariantInit(&v);
            // Converts into a separate VARIANT, leaving the caller's argument untouched. If the
            // conversion fails, number stays 0.
            if (SUCCEEDED(VariantChangeType(&v, &a, 0, VT_I8)))
                number = v.llVal;
            text = std::to_string(number);
            // Where the pointer-sized type is VT_UI4, a pointer can't be told from an unsigned
            // long, so it prints in decimal. Only the printed line uses hex; texts keeps the
            // decimal form, and Take compares against that.
            bool pointer = a.vt == automation::VT_PTR_SIZED && a.vt != VT_UI4;
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(number));
            e.line += (i ? ", " : "") + (pointer ? std::string(hex) : text);
        }
        e.numbers.push_back(number);
        e.texts.push_back(text);
    }
    e.line += ")";
    std::fprintf(out_, "%s\n", e.line.c_str());
    // Flushed per event so that a reader of the output sees it while the script is still waiting.
    std::fflush(out_);
    events_.push_back(e);
    return S_OK;
}

const Event* EventLog::Take(const std::string& name, const std::vector<std::string>& args) {
    for (size_t i = taken_; i < events_.size(); i++) {
        const Event& e = events_[i];
        // Fewer arguments than the event has is fine, since only the leading ones are compared;
        // more can never match.
        if (!SameName(e.name, name) || args.size() > e.texts.size())
            continue;
        bool match = true;
        for (size_t k = 0; k < args.size() && match; k++)
            match = args[k] == "*" || args[k] == e.texts[k];
        if (match) {
            // Skipped events before the match are consumed too. The returned pointer refers into
            // events_, so it holds only until the next event is appended.
            taken_ = i + 1;
            return &events_[i];
        }
    }
    return nullptr;
}

} // namespace zekhost
