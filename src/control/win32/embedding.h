// Everything a container uses to site, activate, draw, persist and set up the control on
// Windows, gathered as one member of the control: the shared site state and one small object
// per interface, each counting its references on the control.
#pragma once

#include "control/win32/in_place.h"
#include "control/win32/ole_object.h"
#include "control/win32/persist.h"
#include "control/win32/quick_activate.h"
#include "control/win32/site.h"
#include "control/win32/view_object.h"

class RowanEmbedding {
  public:
    RowanEmbedding(Czek_rowanCtrl* ctrl, IUnknown* owner);
    RowanEmbedding(const RowanEmbedding&) = delete;
    RowanEmbedding& operator=(const RowanEmbedding&) = delete;

    // The interface `riid` when it is one of these (the caller adds the reference); null when
    // not.
    IUnknown* Find(REFIID riid);

    RowanSite site;

  private:
    RowanOleObject oleObject_{site};
    RowanOleControl oleControl_{site};
    RowanInPlaceObject inPlace_{site};
    RowanInPlaceActive active_{site};
    RowanViewObject view_{site};
    RowanPersistStream stream_{site};
    RowanPersistBag bag_{site};
    RowanQuickActivate quick_{site};
    RowanPropertyPages pages_{site};
};
