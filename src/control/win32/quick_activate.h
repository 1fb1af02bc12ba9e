// IQuickActivate and ISpecifyPropertyPages of the control: what a container sets up in one call
// when it sites the control, and the property page the control names.
#pragma once

#include "control/win32/site.h"

class RowanQuickActivate final : public RowanPart<IQuickActivate> {
  public:
    using RowanPart::RowanPart;

    HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* pQaContainer,
                                            QACONTROL* pQaControl) override;
    HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL pSizel) override;
    HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL pSizel) override;
};

class RowanPropertyPages final : public RowanPart<ISpecifyPropertyPages> {
  public:
    using RowanPart::RowanPart;

    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;
};
