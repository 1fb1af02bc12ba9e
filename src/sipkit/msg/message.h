// SIP message model: requests and responses with the headers the kit works with held as
// objects, every other header kept as text in arrival order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sipkit {

struct Param {
    std::string name;
    std::string value;
    bool hasValue = false;
};
using Params = std::vector<Param>;

const Param* FindParam(const Params& params, std::string_view name);
void SetParam(Params& params, std::string_view name, std::string_view value, bool hasValue = true);
void RemoveParam(Params& params, std::string_view name);

struct Uri {
    std::string scheme; // lower case: "sip", "sips", or another scheme (then only `opaque`)
    std::string user;   // as written (escaped)
    std::string password;
    bool hasUser = false;
    bool hasPassword = false;
    std::string host; // as written; an IPv6 reference keeps its brackets
    int port = 0;     // 0 when absent
    Params params;
    std::string headers; // after '?', as written
    bool hasHeaders = false;
    std::string opaque; // the part after "scheme:" of a non-SIP URI
};

struct NameAddr {
    std::string display; // as written, quotes included; empty when none
    Uri uri;
    bool angle = false; // written in <...>
    Params params;      // header parameters (tag, expires, ...)
};

struct PartyHeader {
    NameAddr addr;
    bool valid = false;
};

struct ExpiresHeader;

struct ContactHeader {
    bool star = false;
    NameAddr addr;
    // The expires parameter seen as an Expires header (made on request).
    std::shared_ptr<ExpiresHeader> expiresView;
};

struct ExpiresHeader {
    uint32_t delta = 0;
    bool valid = false;
};

struct ViaHeader {
    std::string protocol; // "SIP/2.0/UDP"
    std::string host;
    int port = 0;
    Params params;
};

struct ContentTypeHeader {
    std::string type;    // lower case
    std::string subtype; // lower case
    Params params;
};

struct AllowHeader {
    std::string method;
};

struct SubsStateHeader {
    std::string substate; // "active", "pending", "terminated" or another token
    Params params;
};

struct Body {
    std::unique_ptr<ContentTypeHeader> contentType;
    std::string text;
};

struct OtherHeader {
    std::string name; // canonical long form for known compact names, else as written
    std::string value;
};

struct Message {
    bool request = true;
    std::string method;
    Uri requestUri;
    int status = 0;
    std::string reason;

    std::vector<ViaHeader> vias;
    std::unique_ptr<PartyHeader> from;
    std::unique_ptr<PartyHeader> to;
    std::string callId;
    uint32_t cseq = 0;
    std::string cseqMethod;
    int maxForwards = -1;
    std::vector<std::unique_ptr<ContactHeader>> contacts;
    std::unique_ptr<ExpiresHeader> expires;
    std::vector<std::unique_ptr<AllowHeader>> allows;
    std::unique_ptr<SubsStateHeader> subsState;
    std::vector<OtherHeader> others;
    std::unique_ptr<Body> body;

    // The first other header of that name (case-insensitive), or nullptr.
    const OtherHeader* Find(std::string_view name) const;
    void Remove(std::string_view name);
    std::unique_ptr<Message> Clone() const;
};

// Parsing. Every function reads only inside the given view and fails on malformed input.
bool ParseUri(std::string_view text, Uri& out);
bool ParseNameAddr(std::string_view text, NameAddr& out);
bool ParseVia(std::string_view text, ViaHeader& out);
bool ParseContentType(std::string_view text, ContentTypeHeader& out);
// Splits a header value at commas outside quotes and angle brackets.
std::vector<std::string_view> SplitList(std::string_view value);
// A whole header text "Name: value" (header name as given, compact forms too): name and value.
bool SplitHeader(std::string_view text, std::string& name, std::string& value);
// Long form of a compact header name; the name itself otherwise.
std::string CanonicalName(std::string_view name);

// Parses a whole datagram. nullptr when it is no well-formed SIP message, when it has more than
// about 500 header lines or values (each value of a list counts), or when its model would take
// more than a few times its size plus 64 KB (e.g. thousands of short parameters).
std::unique_ptr<Message> ParseMessage(std::string_view data);

// Serialising.
std::string EncodeUri(const Uri& uri);
std::string EncodeNameAddr(const NameAddr& addr);
std::string EncodeVia(const ViaHeader& via);
std::string EncodeParams(const Params& params);
std::string EncodeMessage(const Message& msg);

// Texts handed in from outside: no CR, LF or NUL, quotes and brackets balanced.
bool IsSafeHeaderText(std::string_view text);

// Helpers.
bool IEquals(std::string_view a, std::string_view b);
std::string_view Trim(std::string_view s);
std::string Unescape(std::string_view s);
std::string DefaultReason(int code);

} // namespace sipkit
