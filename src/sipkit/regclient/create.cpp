// Register client: creation, its headers and registrar, access to its last response.
#include "sipkit/engine/handles.h"
#include "sipkit/regclient/regclient.h"

using namespace sipkit;

namespace sipkit {

void RegClientReport(Stack& s, const std::shared_ptr<RegClient>& rc, RvSipRegClientState state,
                     RvSipRegClientStateChangeReason reason) {
    rc->state = state;
    auto fn = s.regHandlers.pfnStateChangedEvHandler;
    auto handle = reinterpret_cast<RvSipRegClientHandle>(rc->handle);
    auto app = rc->app;
    bool last = state == RVSIP_REG_CLIENT_STATE_TERMINATED;
    Stack* sp = &s;
    s.Queue([fn, handle, app, state, reason, last, sp, rc] {
        if (fn != nullptr) {
            fn(handle, app, state, reason);
        }
        if (last) {
            // The Terminated report is the client's last: it is freed now.
            {
                std::lock_guard<std::mutex> lock(sp->mu);
                sp->regClients.erase(rc->handle);
            }
            UnregisterObject(rc->handle);
        }
    });
}

bool RegClientSettable(const RegClient& rc) {
    return !rc.dead && (rc.state == RVSIP_REG_CLIENT_STATE_IDLE ||
                        rc.state == RVSIP_REG_CLIENT_STATE_REDIRECTED ||
                        rc.state == RVSIP_REG_CLIENT_STATE_REGISTERED);
}

} // namespace sipkit

namespace {

// A new object, `init`, kept in the client's list and handed out as a handle in `*out`.
template <typename T, typename H>
RvStatus NewOwned(RvSipRegClientHandle hRegClient, std::deque<std::unique_ptr<T>> RegClient::*list,
                  PartKind kind, H* out, T init = T()) {
    if (out == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    return NewOwnedPart(LockClient(hRegClient), list, kind, out, std::move(init));
}

// Locks the client for one of its setters: RV_OK, or an unknown handle, a header `usable`
// refuses (checked under the lock), or a state that keeps its headers.
template <typename Usable>
RvStatus LockForSet(RvSipRegClientHandle hRegClient, ClientRef& c, Usable usable) {
    c = LockClient(hRegClient);
    if (!c.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (!usable()) {
        return RV_ERROR_BADPARAM;
    }
    if (!RegClientSettable(*c.obj)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    return RV_OK;
}

// From or To: a copy of a parsed party header.
RvStatus SetParty(RvSipRegClientHandle hRegClient, RvSipPartyHeaderHandle hParty,
                  std::unique_ptr<PartyHeader> RegClient::*field) {
    ClientRef c;
    std::shared_ptr<PartyHeader> h;
    RvStatus rv = LockForSet(hRegClient, c, [&] {
        h = PartOfStack<PartyHeader>(hParty, PartKind::Party, c.obj->stack);
        return h != nullptr && h->valid;
    });
    if (rv == RV_OK) {
        c.obj.get()->*field = std::make_unique<PartyHeader>(*h);
    }
    return rv;
}

} // namespace

extern "C" {

RvStatus RvSipRegClientMgrCreateRegClient(RvSipRegClientMgrHandle hMgr,
                                          RvSipAppRegClientHandle hAppRegClient,
                                          RvSipRegClientHandle* phRegClient) {
    if (phRegClient == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phRegClient = nullptr;
    Stack* s = StackOf(hMgr);
    if (s == nullptr) {
        return RV_ERROR_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->regClients.size() >= static_cast<size_t>(s->cfg.maxRegClients)) {
        return RV_ERROR_OUTOFRESOURCES;
    }
    auto rc = std::make_shared<RegClient>();
    rc->stack = s;
    rc->kind = Kind::RegClient;
    rc->app = hAppRegClient;
    rc->callId = RandomHex(24) + "@" + s->LocalHost();
    rc->fromTag = RandomHex(10);
    RegisterObject(rc);
    s->regClients[rc->handle] = rc;
    *phRegClient = reinterpret_cast<RvSipRegClientHandle>(rc->handle);
    return RV_OK;
}

RvStatus RvSipRegClientGetNewPartyHeaderHandle(RvSipRegClientHandle hRegClient,
                                               RvSipPartyHeaderHandle* phParty) {
    return NewOwned(hRegClient, &RegClient::newParties, PartKind::Party, phParty);
}

RvStatus RvSipRegClientGetNewContactHeaderHandle(RvSipRegClientHandle hRegClient,
                                                 RvSipContactHeaderHandle* phContact) {
    return NewOwned(hRegClient, &RegClient::newContacts, PartKind::Contact, phContact);
}

RvStatus RvSipRegClientGetNewAddressHandle(RvSipRegClientHandle hRegClient,
                                           RvSipAddressType eAddrType,
                                           RvSipAddressHandle* phAddress) {
    if (phAddress != nullptr && eAddrType != RVSIP_ADDRTYPE_URL &&
        eAddrType != RVSIP_ADDRTYPE_ABS_URI) {
        *phAddress = nullptr;
        return RV_ERROR_BADPARAM;
    }
    Uri init;
    init.scheme = eAddrType == RVSIP_ADDRTYPE_URL ? "sip" : "";
    return NewOwned(hRegClient, &RegClient::newAddresses, PartKind::Address, phAddress,
                    std::move(init));
}

RvStatus RvSipRegClientSetFromHeader(RvSipRegClientHandle hRegClient,
                                     RvSipPartyHeaderHandle hFrom) {
    return SetParty(hRegClient, hFrom, &RegClient::from);
}

RvStatus RvSipRegClientSetToHeader(RvSipRegClientHandle hRegClient, RvSipPartyHeaderHandle hTo) {
    return SetParty(hRegClient, hTo, &RegClient::to);
}

RvStatus RvSipRegClientSetContactHeader(RvSipRegClientHandle hRegClient,
                                        RvSipContactHeaderHandle hContact) {
    ClientRef c;
    std::shared_ptr<ContactHeader> h;
    RvStatus rv = LockForSet(hRegClient, c, [&] {
        h = PartOfStack<ContactHeader>(hContact, PartKind::Contact, c.obj->stack);
        return h != nullptr && (h->star || !h->addr.uri.scheme.empty());
    });
    if (rv == RV_OK) {
        c.obj->contacts.push_back(std::make_unique<ContactHeader>(*h));
        c.obj->contacts.back()->expiresView.reset();
    }
    return rv;
}

RvStatus RvSipRegClientSetRegistrar(RvSipRegClientHandle hRegClient,
                                    RvSipAddressHandle hRequestUri) {
    ClientRef c;
    std::shared_ptr<Uri> u;
    RvStatus rv = LockForSet(hRegClient, c, [&] {
        u = PartOfStack<Uri>(hRequestUri, PartKind::Address, c.obj->stack);
        return u != nullptr && (u->scheme == "sip" || u->scheme == "sips") && !u->host.empty();
    });
    if (rv == RV_OK) {
        c.obj->registrar = std::make_unique<Uri>(*u);
    }
    return rv;
}

RvSipContactHeaderHandle RvSipRegClientGetFirstContactHeader(RvSipRegClientHandle hRegClient) {
    ClientRef c = LockClient(hRegClient);
    if (!c.obj || c.obj->contacts.empty()) {
        return nullptr;
    }
    return HandleOfPart<RvSipContactHeaderHandle>(c.obj->stack, c.obj,
                                                  c.obj->contacts.front().get(), PartKind::Contact);
}

RvStatus RvSipRegClientGetReceivedMsg(RvSipRegClientHandle hRegClient, RvSipMsgHandle* phMsg) {
    if (phMsg == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phMsg = nullptr;
    ClientRef c = LockClient(hRegClient);
    if (!c.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (!c.obj->received) {
        return RV_ERROR_NOT_FOUND;
    }
    *phMsg = HandleOfPart<RvSipMsgHandle>(c.obj->stack, c.obj->received, c.obj->received.get(),
                                          PartKind::Msg);
    return RV_OK;
}

} // extern "C"
