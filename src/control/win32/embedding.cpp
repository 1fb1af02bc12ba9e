/*
 * Maps an interface id to the member object that serves it, or to null.
 */
#include "control/win32/embedding.h"

RowanEmbedding::RowanEmbedding(Czek_rowanCtrl* ctrl, IUnknown* owner) : site(ctrl, owner) {}

IUnknown* RowanEmbedding::Find(REFIID riid) {
    struct Face {
        const IID& iid;
        IUnknown* object;
    };
    // IOleInPlaceObject derives from IOleWindow, so inPlace_ answers for both.
    const Face faces[] = {
        {IID_IOleObject, &oleObject_},
        {IID_IOleControl, &oleControl_},
        {IID_IOleWindow, static_cast<IOleInPlaceObject*>(&inPlace_)},
        {IID_IOleInPlaceObject, &inPlace_},
        {IID_IOleInPlaceActiveObject, &active_},
        {IID_IViewObject, &view_},
        {IID_IViewObject2, &view_},
        {IID_IPersistStreamInit, &stream_},
        {IID_IPersistPropertyBag, &bag_},
        {IID_IQuickActivate, &quick_},
        {IID_ISpecifyPropertyPages, &pages_},
    };
    // No reference is added to the match, so the caller has to take one before handing it out.
    for (const Face& f : faces)
        if (riid == f.iid)
            return f.object;
    return nullptr;
}
