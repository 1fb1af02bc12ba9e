// Dialogs (RFC 3261 section 12): the state two user agents share between the request that
// makes a dialog and its end, and the stack's table that finds a dialog by its identifier.
//
// A dialog belongs to one kit object (a subscription, a call leg) that holds it by value and
// ends it; the object registers it in the stack's table while it lives. Every function here
// runs with the stack's mutex held.
//
// Making a dialog:
// - UAS: DialogFromRequest, from a received request this side answers (INVITE, SUBSCRIBE,
//   REFER), with the To tag of our answers. Early until the owner confirms it (DialogConfirm):
//   for an INVITE when the 2xx is sent, for a SUBSCRIBE at once.
// - UAC: DialogFromResponse, from our request and a response with a To tag: a 1xx makes an
//   early dialog, a 2xx a confirmed one. A forked INVITE makes one dialog per To tag; a 2xx
//   whose tag names an early dialog confirms that one (DialogOnResponse).
// Inside a dialog:
// - DialogOnRequest checks a received request's CSeq against the remote sequence (500 when
//   lower) and takes the Contact of a target refresh (INVITE, UPDATE, SUBSCRIBE, NOTIFY) as
//   the new remote target. The stack calls it before it hands the request to the owner.
// - DialogNewRequest makes the next request of the dialog (Request-URI, Route, From, To,
//   Call-ID, Max-Forwards; the CSeq is given at send); DialogSend sends it through a client
//   transaction with the next local CSeq, Via and Supported, to the first Route or the remote
//   target when its host is an address, else to where the peer last sent from (no name is
//   looked up on the SIP thread). An ACK of a 2xx takes the INVITE's CSeq (DialogNewAck,
//   DialogSendAck: no transaction).
// - DialogOnResponse updates the dialog from a response to one of its requests: a 2xx to the
//   INVITE confirms an early dialog and recomputes its route set; a 2xx (or a 1xx in an early
//   dialog) to a target refresh takes the new remote target.
// Finding a dialog (DialogTable): by Call-ID, local tag and remote tag (Find), which serves
// dialogs made in either direction; the dialog of a received request (Match: its To tag is
// our tag, its From tag the peer's); and, for Replaces (RFC 3891), Find with the header's
// to-tag as the local and from-tag as the remote tag, early and confirmed alike (the caller
// looks at `state` and `uac`).
#pragma once

#include "port/net.h"
#include "sipkit/msg/message.h"
#include "sipkit/transaction/transaction.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sipkit {

struct Object;
struct Stack;

enum class DialogState { Early, Confirmed };

struct Dialog {
    DialogState state = DialogState::Early;
    bool uac = false; // this side sent the request that made the dialog
    std::string callId;
    std::string localTag;
    std::string remoteTag;          // empty for a peer of the old rules that sends no From tag
    PartyHeader localParty;         // From of our requests, with our tag
    PartyHeader remoteParty;        // To of our requests, with the peer's tag when it has one
    Uri remoteTarget;               // the peer's Contact
    std::vector<NameAddr> routeSet; // Route headers of our requests, first hop first
    uint32_t localCseq = 0;         // 0: none sent yet
    uint32_t remoteCseq = 0;
    bool hasRemoteCseq = false;
    bool secure = false;         // made by a sips: request
    sockaddr_in peerAddr{};      // where the peer's last request came from (or where we sent)
    std::weak_ptr<Object> owner; // the kit object whose listener takes the dialog's requests
};

// UAS: the dialog of a received request answered with localTag. false (nothing made) when the
// request has no usable Contact (a SIP URI, not "*") or no From and To.
bool DialogFromRequest(const Message& request, const std::string& localTag, const sockaddr_in& src,
                       Dialog& out);
// The Record-Route headers of a request copied into the answer that makes its dialog.
void CopyRecordRoute(const Message& request, Message& response);
// UAC: the dialog our request and a 1xx (not 100) or 2xx response with a To tag make. false when
// the response makes none.
bool DialogFromResponse(const Message& request, const Message& response, const sockaddr_in& dest,
                        Dialog& out);
// A received response to a request of the dialog (request: the request as sent).
void DialogOnResponse(Dialog& d, const Message& request, const Message& response);

enum class DialogVerdict { Accept, OutOfOrder };
// A received request inside the dialog (not ACK or CANCEL, which the stack hands on as they
// are): OutOfOrder when its CSeq is below the remote sequence (answer 500, nothing changes).
DialogVerdict DialogOnRequest(Dialog& d, const Message& request, const sockaddr_in& src);
// Marks a UAS dialog confirmed (its 2xx is sent) or a UAC one (its 2xx arrived).
void DialogConfirm(Dialog& d);
// A method whose request replaces the remote target with its Contact.
bool IsTargetRefresh(std::string_view method);

// The next request of the dialog: Request-URI and Route (loose or strict routing, RFC 3261
// 12.2.1.1), From, To, Call-ID, CSeq method, Max-Forwards. No Via, no CSeq number yet.
std::unique_ptr<Message> DialogNewRequest(const Dialog& d, std::string_view method);
// The ACK of a 2xx to the INVITE with that CSeq.
std::unique_ptr<Message> DialogNewAck(const Dialog& d, uint32_t inviteCseq);
// Where the dialog's requests go: the first Route, else the remote target, when its host is a
// numeric address; else the peer's last source. false when there is neither.
bool DialogNextHop(const Dialog& d, sockaddr_in& out);
// Sends a request of the dialog in a client transaction: takes the next local CSeq, writes
// Request-URI, Route, From and To again (the dialog may have moved on since the request was
// made), adds Via and Supported. The transaction's id; 0 when the table is full
// (*full set) or nothing could be sent.
TransactionLayer::Id DialogSend(Stack& s, Dialog& d, Message& request, ClientCallbacks cb,
                                bool* full = nullptr);
// Sends the ACK of a 2xx (outside any transaction). false when it could not be sent.
bool DialogSendAck(Stack& s, const Dialog& d, Message& ack);

// The dialogs of a stack by identifier. It holds no dialog: each owner adds its dialog when
// made and removes it before the dialog ends.
class DialogTable {
  public:
    // false when a dialog of that identifier is there already.
    bool Add(Dialog& d);
    void Remove(const Dialog& d);
    Dialog* Find(std::string_view callId, std::string_view localTag,
                 std::string_view remoteTag) const;
    // The dialog of a received request: To tag ours, From tag the peer's.
    Dialog* Match(const Message& request) const;
    size_t Size() const { return byId_.size(); }
    void Clear() { byId_.clear(); }

  private:
    static std::string Key(std::string_view callId, std::string_view localTag,
                           std::string_view remoteTag);
    std::unordered_map<std::string, Dialog*> byId_;
};

// The tag parameter of a From or To header; empty when none.
std::string TagOf(const PartyHeader& p);

} // namespace sipkit
