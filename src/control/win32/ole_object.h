// IOleObject and IOleControl of the control: siting, verbs, extent, OLE advises, misc status,
// and the container's control calls (ambients, mnemonics, frozen events).
#pragma once

#include "control/win32/site.h"

// Serves the container's embedding calls from state kept in the shared RowanSite, so a client site
// or extent set here is the one the other interface objects on that site use. Calls the control
// has no use for return a fixed result.
class RowanOleObject final : public RowanPart<IOleObject> {
  public:
    using RowanPart::RowanPart;

    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
    // Adds a reference for the caller; with no site set it still returns S_OK, with a null
    // pointer.
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp,
                                           LPCOLESTR szContainerObj) override;
    // Deactivates first, then has the client site save a modified control for both save-if-dirty
    // and prompt, without asking the user. Close notifications go out last.
    HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                         IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation,
                                           DWORD dwReserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved,
                                               IDataObject** ppDataObject) override;
    // Adopts pActiveSite only when no client site is set. An unknown positive verb, such as 3,
    // activates the control like the primary verb but returns OLEOBJ_S_INVALIDVERB on success.
    HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite,
                                     LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
    // Accepts only DVASPECT_CONTENT; another aspect gets DV_E_DVASPECT and leaves the extent
    // unchanged.
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) override;

  private:
    // Returns only once the frame is closed, since OleCreatePropertyFrame is modal.
    HRESULT ShowProperties(HWND parent);
};

class RowanOleControl final : public RowanPart<IOleControl> {
  public:
    using RowanPart::RowanPart;

    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) override;
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) override;
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) override;
};
