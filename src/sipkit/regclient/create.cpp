// Register client: creation, its headers and registrar, access to its last response.
#include "sipkit/regclient/regclient.h"

using namespace sipkit;

namespace sipkit {

ClientRef LockClient(RvSipRegClientHandle h) {
    ClientRef ref;
    auto rc = Lookup<RegClient>(h, Kind::RegClient);
    if (!rc) {
        return ref;
    }
    ref.lock = std::unique_lock<std::mutex>(rc->stack->mu);
    ref.rc = std::move(rc);
    return ref;
}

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

} // namespace sipkit

namespace {

bool Settable(const RegClient& rc) {
    return !rc.dead && (rc.state == RVSIP_REG_CLIENT_STATE_IDLE ||
                        rc.state == RVSIP_REG_CLIENT_STATE_REDIRECTED ||
                        rc.state == RVSIP_REG_CLIENT_STATE_REGISTERED);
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
    if (phParty == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phParty = nullptr;
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    c.rc->newParties.push_back(std::make_unique<PartyHeader>());
    *phParty = reinterpret_cast<RvSipPartyHeaderHandle>(c.rc->newParties.back().get());
    return RV_OK;
}

RvStatus RvSipRegClientGetNewContactHeaderHandle(RvSipRegClientHandle hRegClient,
                                                 RvSipContactHeaderHandle* phContact) {
    if (phContact == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phContact = nullptr;
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    c.rc->newContacts.push_back(std::make_unique<ContactHeader>());
    *phContact = reinterpret_cast<RvSipContactHeaderHandle>(c.rc->newContacts.back().get());
    return RV_OK;
}

RvStatus RvSipRegClientGetNewAddressHandle(RvSipRegClientHandle hRegClient,
                                           RvSipAddressType eAddrType,
                                           RvSipAddressHandle* phAddress) {
    if (phAddress == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phAddress = nullptr;
    if (eAddrType != RVSIP_ADDRTYPE_URL && eAddrType != RVSIP_ADDRTYPE_ABS_URI) {
        return RV_ERROR_BADPARAM;
    }
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    c.rc->newAddresses.push_back(std::make_unique<Uri>());
    c.rc->newAddresses.back()->scheme = eAddrType == RVSIP_ADDRTYPE_URL ? "sip" : "";
    *phAddress = reinterpret_cast<RvSipAddressHandle>(c.rc->newAddresses.back().get());
    return RV_OK;
}

RvStatus RvSipRegClientSetFromHeader(RvSipRegClientHandle hRegClient,
                                     RvSipPartyHeaderHandle hFrom) {
    auto* h = reinterpret_cast<PartyHeader*>(hFrom);
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (h == nullptr || !h->valid) {
        return RV_ERROR_BADPARAM;
    }
    if (!Settable(*c.rc)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    c.rc->from = std::make_unique<PartyHeader>(*h);
    return RV_OK;
}

RvStatus RvSipRegClientSetToHeader(RvSipRegClientHandle hRegClient, RvSipPartyHeaderHandle hTo) {
    auto* h = reinterpret_cast<PartyHeader*>(hTo);
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (h == nullptr || !h->valid) {
        return RV_ERROR_BADPARAM;
    }
    if (!Settable(*c.rc)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    c.rc->to = std::make_unique<PartyHeader>(*h);
    return RV_OK;
}

RvStatus RvSipRegClientSetContactHeader(RvSipRegClientHandle hRegClient,
                                        RvSipContactHeaderHandle hContact) {
    auto* h = reinterpret_cast<ContactHeader*>(hContact);
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (h == nullptr || (!h->star && h->addr.uri.scheme.empty())) {
        return RV_ERROR_BADPARAM;
    }
    if (!Settable(*c.rc)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    c.rc->contacts.push_back(std::make_unique<ContactHeader>(*h));
    c.rc->contacts.back()->expiresView.reset();
    return RV_OK;
}

RvStatus RvSipRegClientSetRegistrar(RvSipRegClientHandle hRegClient,
                                    RvSipAddressHandle hRequestUri) {
    auto* u = reinterpret_cast<Uri*>(hRequestUri);
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (u == nullptr || (u->scheme != "sip" && u->scheme != "sips") || u->host.empty()) {
        return RV_ERROR_BADPARAM;
    }
    if (!Settable(*c.rc)) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    c.rc->registrar = std::make_unique<Uri>(*u);
    return RV_OK;
}

RvSipContactHeaderHandle RvSipRegClientGetFirstContactHeader(RvSipRegClientHandle hRegClient) {
    ClientRef c = LockClient(hRegClient);
    if (!c.rc || c.rc->contacts.empty()) {
        return nullptr;
    }
    return reinterpret_cast<RvSipContactHeaderHandle>(c.rc->contacts.front().get());
}

RvStatus RvSipRegClientGetReceivedMsg(RvSipRegClientHandle hRegClient, RvSipMsgHandle* phMsg) {
    if (phMsg == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    *phMsg = nullptr;
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (!c.rc->received) {
        return RV_ERROR_NOT_FOUND;
    }
    *phMsg = reinterpret_cast<RvSipMsgHandle>(c.rc->received.get());
    return RV_OK;
}

} // extern "C"
