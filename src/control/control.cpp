// The control object: construction and destruction of the module's state, its COM faces, the
// event bridge from worker threads and the framework's overrides.
#include "control/control.h"

#include <cstring>
#include <mutex>

#include "control/dispatch_table.h"
#include "control/ids.h"
#include "control/module.h"
#include "media/media.h"
#include "platform/automation/runtime.h"
#include "server/server.h"
#include "sipstack/sipstack.h"
#ifdef _WIN32
#include "platform/automation/enumerator.h"
#endif

int32_t g_kwelEncrypt = 1;

namespace {

constexpr const char* kDefaultPayloads = "8 18 0 101";

platform::Event** const kAnswerEvents[] = {
    &g_evKwelCommon,    &g_evKwelLogin,     &g_evKwelFriendList, &g_evKwelMailList,
    &g_evKwelMailGet,   &g_evKwelMailCount, &g_evKwelMailSend,   &g_evKwelConfQuery,
    &g_evKwelCfgFile,   &g_evKwelCcBind,    &g_evKwelCcConnInfo, &g_evKwelConfCreate,
    &g_evKwelCcConnect,
};

// The answer events live as long as the module: created by the first control, reset to
// non-signalled by every later one (a waiter may still hold one).
void PrepareAnswerEvents() {
    static std::once_flag created;
    std::call_once(created, [] {
        for (platform::Event** ev : kAnswerEvents)
            *ev = new platform::Event(false, false);
    });
    for (platform::Event** ev : kAnswerEvents)
        (*ev)->Reset();
}

// Frees a posted record without firing anything: the control that would fire is going.
void DiscardRecord(uintptr_t wParam, uintptr_t lParam) {
    if (wParam == CTRL_EVENT_SIP || wParam == CTRL_EVENT_CALLCONTROL)
        delete reinterpret_cast<CallEventRecord*>(lParam);
    else if (wParam == CTRL_EVENT_KWEL)
        KWEL_FreePostRecord(reinterpret_cast<KwelPostRecord*>(lParam));
}

} // namespace

Czek_rowanCtrl::Czek_rowanCtrl() : events_(this, DIID__Dzek_rowanEvents) {
    ModuleLock();
    // The window lives on the creating thread, the container's; its messages arrive when the
    // container runs its thread's message loop.
    Window().SetHandler([this](uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
        if (msg != WM_CONTROL_EVENT)
            return;
#ifdef _WIN32
        if (ole_.site.HoldWhileFrozen(wParam, lParam))
            return; // the container has events frozen
#endif
        OnControlEvent(wParam, lParam);
    });
#ifndef _WIN32
    automation::AttachThreadWindow(Window().Fd(), &Czek_rowanCtrl::PumpWindow, this);
#endif

    PrepareAnswerEvents();
    g_kwelEncrypt = 1;
    g_speakerDeviceId = -1;
    g_micDeviceId = -1;
    // g_linesMutex stays: Check creates it once for the module.

    sys_timer_init(5); // a later control finds the pool set up
    ModuleThreadStarted();
    m_nStackState = 0;

    g_sipEventsEnabled = 0;
    std::memset(g_b2buaIp, 0, sizeof g_b2buaIp);
    g_b2buaPort = 0;
    // Once the SIP thread runs, the register client and the refresh timer are its own.
    if (!g_sipThreadRun) {
        g_regClient = nullptr;
        g_regTimer = nullptr;
    }
    g_localSipPort = 0;

    std::memset(&g_callLines, 0, sizeof g_callLines);
    g_callLines.localRtpPort = 30300;
    g_localSipPort = 30280;
    g_b2buaPort = 5060;
    g_callLines.lineCount = 5;

    g_control = this;
    m_bOpened = 0;
    m_iBindDeviceType = 0;

    ZEK_SDP_Rebuild(kDefaultPayloads);
    KWEL_ClearClient(&g_kwelClient); // iAsynFlag 0, iTimeOut 7000
}

Czek_rowanCtrl::~Czek_rowanCtrl() {
    // No worker posts to this control from here on; a poster that tries frees its record.
    DetachFromPosters();
    if (m_bOpened)
        Close();
    if (KWEL_NET_IsLinked() || g_kwelRecvThread != nullptr)
        KWEL_NET_Disconnect();
    events_.UnadviseAll();
#ifdef _WIN32
    ole_.site.ReleaseHeld(); // no sink is left: the held records are only freed
#else
    automation::DetachThreadWindow(Window().Fd());
#endif
    // Records queued before the detach are freed when the window goes, with no event fired.
    Window().Close();
    Window().SetHandler([](uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
        if (msg == WM_CONTROL_EVENT)
            DiscardRecord(wParam, lParam);
    });
    Czek_rowanCtrl* self = this;
    g_liveControl.compare_exchange_strong(self, nullptr);
    ModuleUnlock();
}

void Czek_rowanCtrl::PumpWindow(void* self) {
    static_cast<Czek_rowanCtrl*>(self)->Window().Pump();
}

// ---- IUnknown

HRESULT Czek_rowanCtrl::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__Dzek_rowan) {
        *ppv = static_cast<IDispatch*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
        *ppv = static_cast<IConnectionPointContainer*>(this);
    } else if (riid == IID_IPersist) {
        *ppv = static_cast<IPersist*>(this);
#ifdef _WIN32
    } else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2) {
        *ppv = static_cast<IProvideClassInfo2*>(&classInfo_);
    } else if (IUnknown* face = ole_.Find(riid)) {
        *ppv = face;
#endif
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG Czek_rowanCtrl::AddRef() {
    return refs_.fetch_add(1) + 1;
}

ULONG Czek_rowanCtrl::Release() {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// ---- IDispatch

HRESULT Czek_rowanCtrl::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr)
        return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

#ifdef _WIN32
HRESULT Czek_rowanCtrl::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
    if (ppTInfo != nullptr)
        *ppTInfo = nullptr;
    if (iTInfo != 0)
        return DISP_E_BADINDEX;
    return RowanTypeInfo(DIID__Dzek_rowan, lcid, ppTInfo);
}
#else
HRESULT Czek_rowanCtrl::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    // The type library is described by the dispatch table here; there is no ITypeInfo.
    if (ppTInfo != nullptr)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}
#endif

// ---- IConnectionPointContainer

#ifdef _WIN32
HRESULT Czek_rowanCtrl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    return automation::Enumerator<IEnumConnectionPoints, IConnectionPoint*>::Create(
        IID_IEnumConnectionPoints, {&events_}, 0, ppEnum);
}
#else
HRESULT Czek_rowanCtrl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum != nullptr)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}
#endif

HRESULT Czek_rowanCtrl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (ppCP == nullptr)
        return E_POINTER;
    *ppCP = nullptr;
    if (riid != DIID__Dzek_rowanEvents)
        return CONNECT_E_NOCONNECTION;
    events_.AddRef();
    *ppCP = &events_;
    return S_OK;
}

// ---- the framework's overrides

HRESULT Czek_rowanCtrl::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr)
        return E_POINTER;
    *pClassID = CLSID_zek_rowan;
    return S_OK;
}

DWORD Czek_rowanCtrl::GetMiscStatus() const {
    return kRowanMiscStatus;
}

ULONG Czek_rowanCtrl::GetPropPageIDs(const CLSID** pages) const {
    *pages = &CLSID_zek_rowanPropPage;
    return 1;
}

void Czek_rowanCtrl::OnDraw(void* hdc) {
    if (hdc == nullptr)
        return;
    visible_ = false;
#ifdef _WIN32
    ole_.site.HideWindow();
#endif
}

void Czek_rowanCtrl::DoPropExchange(PropExchange* px) {
    // Only the version travels; saving always writes the current one.
    if (px->loading)
        m_dwVersionLoaded = px->version;
    else
        px->version = kRowanPropVersion;
}

// ---- events

namespace {

// An event argument of a number type.
VARIANT Number(VARTYPE vt, ULONGLONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_UI8)
        v.ullVal = value;
    else
        v.ulVal = static_cast<ULONG>(value); // VT_I4 and VT_UI4 share the 32 bits
    return v;
}

VARIANT Long(LONG value) {
    return Number(VT_I4, static_cast<ULONG>(value));
}

} // namespace

void Czek_rowanCtrl::FireOnCallEventMsg(LONG iConnection, LONG iEvent, ULONG_PTR pPar) {
    VARIANT args[] = {Long(iConnection), Long(iEvent), Number(automation::VT_PTR_SIZED, pPar)};
    events_.Fire(DISPID_OnCallEventMsg, args, 3);
}

void Czek_rowanCtrl::FireOnKWELMsg(ULONG pSocket, LONG iMsgType, LONG iMsgID, LONG iMsgLen,
                                   ULONG_PTR pMsg) {
    VARIANT args[] = {Number(VT_UI4, pSocket), Long(iMsgType), Long(iMsgID), Long(iMsgLen),
                      Number(automation::VT_PTR_SIZED, pMsg)};
    events_.Fire(DISPID_OnKWELMsg, args, 5);
}

void Czek_rowanCtrl::FireOnCallEvent(LONG iLine, LONG iEvent, const char* bsPar) {
    VARIANT args[] = {Long(iLine), Long(iEvent), Number(VT_EMPTY, 0)};
    args[2].vt = VT_BSTR;
    args[2].bstrVal = automation::AllocBstr(bsPar);
    events_.Fire(DISPID_OnCallEvent, args, 3);
    VariantClear(&args[2]);
}

intptr_t Czek_rowanCtrl::OnControlEvent(uintptr_t wParam, uintptr_t lParam) {
    if (wParam == CTRL_EVENT_SIP) {
        auto* rec = reinterpret_cast<CallEventRecord*>(lParam);
        FireOnCallEventMsg(rec->line, rec->event, reinterpret_cast<ULONG_PTR>(rec->text));
        FireOnCallEvent(rec->line, rec->event, rec->text);
        delete rec;
    } else if (wParam == CTRL_EVENT_KWEL) {
        auto* rec = reinterpret_cast<KwelPostRecord*>(lParam);
        FireOnKWELMsg(rec->pSocket, rec->iMsgType, rec->iMsgID, rec->iMsgLen,
                      reinterpret_cast<ULONG_PTR>(rec->pMsg));
        KWEL_FreePostRecord(rec);
    } else if (wParam == CTRL_EVENT_CALLCONTROL) {
        auto* rec = reinterpret_cast<CallEventRecord*>(lParam);
        FireOnCallEvent(rec->line, rec->event, rec->text);
        delete rec;
    }
    // Any other code: nothing fired, nothing freed.
    return 0;
}
