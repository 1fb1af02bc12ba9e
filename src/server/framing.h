// KWEL message header, byte stuffing, the send path and the receive-side frame parser.
#pragma once

#include <cstdint>

#include "system/system.h"

constexpr int KWEL_HEADER_LEN = 77;
constexpr int KWEL_MAX_MSG = 114084;  // longest message on the link, header included
constexpr int KWEL_RECV_BUF = 163840; // receive buffer of the link
constexpr int KWEL_MSG_BUF = 8192;    // message buffer of a request builder
// The frame buffer holds the longest message fully stuffed, with its start and end byte.
constexpr int KWEL_SEND_BUF = 2 * KWEL_MAX_MSG + 2;

constexpr uint8_t KWEL_FRAME_START = 0xE9;
constexpr uint8_t KWEL_FRAME_END = 0xEA;
constexpr uint8_t KWEL_FRAME_ESC = 0xE8;

enum {
    KWEL_KIND_REQUEST = 0,
    KWEL_KIND_ANSWER = 1,
    KWEL_KIND_NOTIFY = 2,
};

// Module codes (cMsgType).
enum {
    KWEL_MOD_USER = 0,
    KWEL_MOD_CALLCONTROL = 1,
    KWEL_MOD_CONF = 2,
    KWEL_MOD_POSTOFFICE = 3,
    KWEL_MOD_4 = 4,
    KWEL_MOD_CONFIG = 5,
    KWEL_MOD_PROCESSCONTROL = 8,
    KWEL_MOD_LINK = 100, // the client's own link events; never on the wire
};

// Server names carried in cTo.
constexpr const char* KWEL_SRV_ZEK = "ZEKServer";
constexpr const char* KWEL_SRV_CALL = "CallServer";
constexpr const char* KWEL_SRV_CONF = "ConfServer";
constexpr const char* KWEL_SRV_MAIL = "MailServer";

constexpr uint16_t KWEL_SEQ_START = 100;

#pragma pack(push, 1)
struct KwelHeader {
    char cFrom[36];
    char cTo[36];
    uint8_t cKind;
    uint8_t wSeq[2]; // little-endian
    uint8_t cMsgType;
    uint8_t cMsgID;
};
#pragma pack(pop)
static_assert(sizeof(KwelHeader) == KWEL_HEADER_LEN);

// Request sequence counter, shared by all requests; advanced under the send lock.
extern uint16_t g_kwelSeq;

// Sets the counter back to KWEL_SEQ_START (client reset).
void KWEL_ResetSeq();

// Fills a request header: cFrom the first 36 characters of g_kwelUser, cTo the server name,
// cKind 0, module and command. wSeq is stamped by KWEL_NET_SendFrame.
void KWEL_FillHeader(KwelHeader* hdr, int module, int command, const char* serverName);

// Stuffs `len` bytes into `dst` (room for 2 * len); gives the number of bytes written.
int KWEL_NET_Escape(const uint8_t* src, int len, uint8_t* dst);
// Reverses the stuffing into `dst` (room for len); gives the number of bytes written. An escape
// byte with nothing behind it yields nothing.
int KWEL_NET_Unescape(const uint8_t* src, int len, uint8_t* dst);

// Shortest deadline of a send on the link, and the deadline of the keep-alive's send.
constexpr uint32_t KWEL_SEND_MIN_MS = 3000;

// The send deadline for a method's time-out: the time-out in milliseconds, at least
// KWEL_SEND_MIN_MS; a time-out without limit (negative) gives KWEL_TIMEOUT_DEFAULT.
uint32_t KWEL_SendDeadlineMs(int32_t timeOut);

// While a scope lives, the sends of its thread go on the link only (a socket that is no longer
// the link's is refused: the link closes its socket under the send lock), have the scope's
// deadline and, when `ev` is an answer event, make that event expect the answer to the request
// they carry (its module and command) before the request goes out. Without a scope a send goes
// on the socket given, with the deadline of the client's iTimeOut.
class KwelSendScope {
  public:
    explicit KwelSendScope(uint32_t deadlineMs, int ev = -1);
    ~KwelSendScope();
    KwelSendScope(const KwelSendScope&) = delete;
    KwelSendScope& operator=(const KwelSendScope&) = delete;

    // The innermost scope of this thread, or null.
    static const KwelSendScope* Current();

    const uint32_t deadlineMs;
    const int ev;

  private:
    const KwelSendScope* outer_;
};

// Holds the send lock while it lives: no frame is being sent meanwhile. The link closes its
// socket under it, so that no send uses a closed descriptor.
class KwelSendPause {
  public:
    KwelSendPause();
    ~KwelSendPause();
    KwelSendPause(const KwelSendPause&) = delete;
    KwelSendPause& operator=(const KwelSendPause&) = delete;
};

// Advances the sequence counter into the message's wSeq, frames the message and sends the whole
// frame, all under one lock so that frames from several threads never interleave and carry
// their numbers in order. The lock and the send together keep to the send's deadline; a send on
// the link that misses it drops the link (KWEL_NET_SendLink). 0, or -44 when the send failed or
// missed its deadline, or the length lies outside 77 to KWEL_MAX_MSG (then nothing is sent and
// the counter does not move).
int KWEL_NET_SendFrame(sys_sock_t s, uint8_t* msg, int len);

// Takes every complete frame out of `buf` (fill count `*fill`, at most KWEL_RECV_BUF), in
// order, and hands each message to KWEL_NET_DispatchMsg; the rest moves to the buffer's start.
// Bytes before a frame's start byte are dropped with it; an incomplete frame stays. Runs on one
// thread at a time (the receive thread).
void KWEL_NET_ParseFrames(sys_sock_t s, uint8_t* buf, int* fill);
