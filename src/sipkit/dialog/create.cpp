// Dialogs: made as UAS from a request, as UAC from a response; confirmed.
#include "sipkit/dialog/dialog.h"

#include <algorithm>

namespace sipkit {

namespace {

bool IsSipUri(const Uri& u) {
    return (u.scheme == "sip" || u.scheme == "sips") && !u.host.empty();
}

// The first Contact of a message when it is a SIP URI.
const Uri* ContactTarget(const Message& msg) {
    if (msg.contacts.empty() || msg.contacts.front()->star ||
        !IsSipUri(msg.contacts.front()->addr.uri)) {
        return nullptr;
    }
    return &msg.contacts.front()->addr.uri;
}

// The Record-Route entries of a message in the order they stand.
std::vector<NameAddr> RecordRoutes(const Message& msg) {
    std::vector<NameAddr> out;
    for (const auto& h : msg.others) {
        if (!IEquals(h.name, "Record-Route")) {
            continue;
        }
        for (std::string_view v : SplitList(h.value)) {
            NameAddr a;
            if (ParseNameAddr(Trim(v), a)) {
                out.push_back(std::move(a));
            }
        }
    }
    return out;
}

// Our own view of a party: the header without its tag, then the tag given.
PartyHeader WithTag(const PartyHeader& p, const std::string& tag) {
    PartyHeader out = p;
    // Any old tag goes first, so the result carries at most one. With an empty tag it carries
    // none, which is how a peer without a tag is kept.
    RemoveParam(out.addr.params, "tag");
    if (!tag.empty()) {
        SetParam(out.addr.params, "tag", tag);
    }
    out.valid = true;
    return out;
}

} // namespace

std::string TagOf(const PartyHeader& p) {
    const Param* t = FindParam(p.addr.params, "tag");
    return t ? t->value : std::string();
}

bool IsTargetRefresh(std::string_view method) {
    return method == "INVITE" || method == "UPDATE" || method == "SUBSCRIBE" || method == "NOTIFY";
}

// The To header becomes the local party and From the remote one, the reverse of
// DialogFromResponse. A missing From tag is accepted and leaves remoteTag empty. out is replaced
// as a whole on success, its owner included, so an owner must be set afterwards.
bool DialogFromRequest(const Message& request, const std::string& localTag, const sockaddr_in& src,
                       Dialog& out) {
    const Uri* target = ContactTarget(request);
    if (target == nullptr || !request.from || !request.to || localTag.empty()) {
        return false;
    }
    Dialog d;
    d.uac = false;
    d.state = DialogState::Early;
    d.callId = request.callId;
    d.localTag = localTag;
    d.remoteTag = TagOf(*request.from);
    d.localParty = WithTag(*request.to, localTag);
    d.remoteParty = WithTag(*request.from, d.remoteTag);
    d.remoteTarget = *target;
    d.routeSet = RecordRoutes(request); // as received: the first entry is the next hop
    d.remoteCseq = request.cseq;
    d.hasRemoteCseq = true;
    d.secure = request.requestUri.scheme == "sips";
    d.peerAddr = src;
    out = std::move(d);
    return true;
}

// Takes statuses 101 to 299. The parties come from our request, and only the remote tag from the
// response's To, without which no dialog is made.
bool DialogFromResponse(const Message& request, const Message& response, const sockaddr_in& dest,
                        Dialog& out) {
    if (response.request || response.status <= 100 || response.status >= 300 || !response.to ||
        !request.from || !request.to) {
        return false;
    }
    std::string remoteTag = TagOf(*response.to);
    if (remoteTag.empty()) {
        return false;
    }
    Dialog d;
    d.uac = true;
    d.state = response.status < 200 ? DialogState::Early : DialogState::Confirmed;
    d.callId = request.callId;
    d.localTag = TagOf(*request.from);
    d.remoteTag = remoteTag;
    d.localParty = WithTag(*request.from, d.localTag);
    d.remoteParty = WithTag(*request.to, remoteTag);
    const Uri* target = ContactTarget(response);
    // Unlike the UAS side, a response without a usable Contact still makes a dialog; its requests
    // then go to the URI of the first request.
    d.remoteTarget = target ? *target : request.requestUri;
    d.routeSet = RecordRoutes(response);
    // For a request that passed p1 and then p2 the response lists p2, p1; turned round, p1 is the
    // first hop again.
    std::reverse(d.routeSet.begin(), d.routeSet.end()); // the response lists them towards us
    // Starts the local sequence at the request's own number, so the next request of the dialog
    // gets a higher one.
    d.localCseq = request.cseq;
    d.secure = request.requestUri.scheme == "sips";
    d.peerAddr = dest;
    out = std::move(d);
    return true;
}

void DialogConfirm(Dialog& d) {
    d.state = DialogState::Confirmed;
}

void DialogOnResponse(Dialog& d, const Message& request, const Message& response) {
    // A 100 never changes the dialog, and other provisional responses count only while it is
    // early: a 183 to the INVITE can move the target, a 180 inside a confirmed dialog cannot.
    if (response.status < 200 && (d.state != DialogState::Early || response.status == 100)) {
        return;
    }
    if (response.status >= 300) {
        return;
    }
    const Uri* target = ContactTarget(response);
    // The test for Early keeps the route set fixed afterwards: a 2xx to a later INVITE in the
    // confirmed dialog can change only the remote target.
    if (request.method == "INVITE" && response.status < 300 && response.status >= 200 &&
        d.state == DialogState::Early && d.uac) {
        // A 2xx confirms the early dialog; its Record-Route is the route set from now on.
        d.state = DialogState::Confirmed;
        d.routeSet = RecordRoutes(response);
        std::reverse(d.routeSet.begin(), d.routeSet.end());
    }
    if (target != nullptr && IsTargetRefresh(request.method)) {
        d.remoteTarget = *target;
    }
}

DialogVerdict DialogOnRequest(Dialog& d, const Message& request, const sockaddr_in& src) {
    // An equal number passes: with a remote sequence of 7, 6 is out of order while 7 and 9 are
    // accepted. A dialog made as UAC has no remote number yet, so the peer's first request sets
    // it. The check comes before the updates, so a refused request changes nothing.
    if (d.hasRemoteCseq && request.cseq < d.remoteCseq) {
        return DialogVerdict::OutOfOrder;
    }
    d.remoteCseq = request.cseq;
    d.hasRemoteCseq = true;
    d.peerAddr = src;
    if (IsTargetRefresh(request.method)) {
        if (const Uri* target = ContactTarget(request)) {
            d.remoteTarget = *target;
        }
    }
    return DialogVerdict::Accept;
}

} // namespace sipkit
