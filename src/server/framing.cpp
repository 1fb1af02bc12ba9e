// Request header, stuffing, the send path and the frame parser.
#include "server/framing.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "server/dispatch.h"
#include "server/link.h"

uint16_t g_kwelSeq = KWEL_SEQ_START;

namespace {

// A lock that a waiting sender gives up on at its deadline.
class SendLock {
  public:
    bool LockUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!free_.wait_until(lock, deadline, [this] { return !busy_; })) {
            return false;
        }
        busy_ = true;
        return true;
    }
    void Lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [this] { return !busy_; });
        busy_ = true;
    }
    void Unlock() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        free_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false;
};

// Holds the send lock for a scope once it was taken.
struct SendLockHeld {
    explicit SendLockHeld(SendLock* l) : lock(l) {}
    ~SendLockHeld() { lock->Unlock(); }
    SendLockHeld(const SendLockHeld&) = delete;
    SendLockHeld& operator=(const SendLockHeld&) = delete;
    SendLock* lock;
};

// Serialises the sequence counter and the send of one frame: the container's thread and the
// keep-alive on the timer thread both send.
SendLock g_kwelSendLock;
uint8_t g_kwelFrame[KWEL_SEND_BUF]; // guarded by g_kwelSendLock

thread_local const KwelSendScope* t_sendScope = nullptr;

// The message area of the parser; used only by the thread that parses.
uint8_t g_kwelParseMsg[KWEL_RECV_BUF];

} // namespace

uint32_t KWEL_SendDeadlineMs(int32_t timeOut) {
    if (timeOut < 0) {
        return KWEL_TIMEOUT_DEFAULT;
    }
    return static_cast<uint32_t>(timeOut) < KWEL_SEND_MIN_MS ? KWEL_SEND_MIN_MS
                                                             : static_cast<uint32_t>(timeOut);
}

KwelSendScope::KwelSendScope(uint32_t deadline, int event)
    : deadlineMs(deadline), ev(event), outer_(t_sendScope) {
    t_sendScope = this;
}

KwelSendScope::~KwelSendScope() {
    t_sendScope = outer_;
}

const KwelSendScope* KwelSendScope::Current() {
    return t_sendScope;
}

KwelSendPause::KwelSendPause() {
    g_kwelSendLock.Lock();
}

KwelSendPause::~KwelSendPause() {
    g_kwelSendLock.Unlock();
}

void KWEL_ResetSeq() {
    KwelSendPause noSend;
    g_kwelSeq = KWEL_SEQ_START;
}

void KWEL_FillHeader(KwelHeader* hdr, int module, int command, const char* serverName) {
    memset(hdr, 0, sizeof(*hdr));
    memcpy(hdr->cFrom, g_kwelUser, strnlen(g_kwelUser, sizeof(hdr->cFrom)));
    if (serverName != nullptr) {
        memcpy(hdr->cTo, serverName, strnlen(serverName, sizeof(hdr->cTo)));
    }
    hdr->cKind = KWEL_KIND_REQUEST;
    hdr->cMsgType = static_cast<uint8_t>(module);
    hdr->cMsgID = static_cast<uint8_t>(command);
}

int KWEL_NET_Escape(const uint8_t* src, int len, uint8_t* dst) {
    uint8_t* out = dst;
    for (int i = 0; i < len; i++) {
        uint8_t b = src[i];
        if (b < KWEL_FRAME_ESC) {
            *out++ = b;
        } else {
            *out++ = KWEL_FRAME_ESC;
            *out++ = static_cast<uint8_t>(b + 0x18);
        }
    }
    return static_cast<int>(out - dst);
}

namespace {

typedef uint8_t KwelBlock __attribute__((vector_size(16)));

// Lanes of `v` that hold the escape byte, as two 64-bit masks (one byte per lane).
inline bool EscapeLanes(KwelBlock v, uint64_t* lo, uint64_t* hi) {
    KwelBlock hit = static_cast<KwelBlock>(v == KWEL_FRAME_ESC);
    uint64_t lanes[2];
    memcpy(lanes, &hit, sizeof(lanes));
    *lo = lanes[0];
    *hi = lanes[1];
    return (lanes[0] | lanes[1]) != 0;
}

} // namespace

int KWEL_NET_Unescape(const uint8_t* src, int len, uint8_t* dst) {
    const uint8_t* in = src;
    const uint8_t* end = src + len;
    uint8_t* out = dst;
    // Blocks without an escape byte are copied whole; in a block with one, the bytes before it
    // are kept and its pair is decoded. `out` never runs ahead of `in`, so a whole-block store
    // stays inside the destination's `len` bytes.
    while (end - in >= 16) {
        KwelBlock v;
        memcpy(&v, in, sizeof(v));
        memcpy(out, &v, sizeof(v));
        uint64_t lo = 0;
        uint64_t hi = 0;
        if (!EscapeLanes(v, &lo, &hi)) {
            in += sizeof(v);
            out += sizeof(v);
            continue;
        }
        int k = lo != 0 ? __builtin_ctzll(lo) / 8 : 8 + __builtin_ctzll(hi) / 8;
        in += k;
        out += k;
        if (end - in < 2) {
            break; // the escape is the last byte
        }
        *out++ = static_cast<uint8_t>(in[1] - 0x18);
        in += 2;
    }
    while (in < end) {
        if (*in != KWEL_FRAME_ESC) {
            *out++ = *in++;
        } else if (in + 1 < end) {
            *out++ = static_cast<uint8_t>(in[1] - 0x18);
            in += 2;
        } else {
            break; // an escape byte with nothing behind it
        }
    }
    return static_cast<int>(out - dst);
}

int KWEL_NET_SendFrame(sys_sock_t s, uint8_t* msg, int len) {
    if (msg == nullptr || len < KWEL_HEADER_LEN || len > KWEL_MAX_MSG) {
        return SYS_ERR_SOCKET;
    }
    const KwelSendScope* scope = t_sendScope;
    uint32_t ms = scope != nullptr ? scope->deadlineMs : KWEL_SendDeadlineMs(g_kwelClient.iTimeOut);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (!g_kwelSendLock.LockUntil(deadline)) {
        return SYS_ERR_SOCKET; // another send holds the link past this one's deadline
    }
    SendLockHeld held(&g_kwelSendLock);
    if (scope != nullptr && g_kwelClient.iSocket.load() != s) {
        return SYS_ERR_SOCKET; // the link is gone: its number may name another socket by now
    }
    g_kwelSeq = static_cast<uint16_t>(g_kwelSeq + 1);
    if (g_kwelSeq == 0) {
        g_kwelSeq = 1;
    }
    KwelHeader* hdr = reinterpret_cast<KwelHeader*>(msg);
    hdr->wSeq[0] = static_cast<uint8_t>(g_kwelSeq);
    hdr->wSeq[1] = static_cast<uint8_t>(g_kwelSeq >> 8);
    g_kwelFrame[0] = KWEL_FRAME_START;
    int n = KWEL_NET_Escape(msg, len, g_kwelFrame + 1);
    g_kwelFrame[n + 1] = KWEL_FRAME_END;
    if (scope != nullptr && scope->ev >= 0) {
        KWEL_ExpectAnswer(scope->ev, hdr->cMsgType, hdr->cMsgID);
    }
    return KWEL_NET_SendLink(s, g_kwelFrame, n + 2, deadline);
}

void KWEL_NET_ParseFrames(sys_sock_t s, uint8_t* buf, int* fill) {
    int n = *fill;
    int pos = 0; // first byte not yet consumed
    while (pos < n) {
        const void* start = memchr(buf + pos, KWEL_FRAME_START, static_cast<size_t>(n - pos));
        if (start == nullptr) {
            break;
        }
        int first = static_cast<int>(static_cast<const uint8_t*>(start) - buf) + 1;
        const void* stop = memchr(buf + first, KWEL_FRAME_END, static_cast<size_t>(n - first));
        if (stop == nullptr) {
            break;
        }
        int last = static_cast<int>(static_cast<const uint8_t*>(stop) - buf);
        pos = last + 1;
        int content = last - first;
        if (content > KWEL_RECV_BUF) {
            continue; // longer than any buffer of the link: not a message
        }
        // Content without an escape byte is the message itself and is handed on in place.
        const uint8_t* body = buf + first;
        const void* esc = memchr(body, KWEL_FRAME_ESC, static_cast<size_t>(content));
        if (esc == nullptr) {
            KWEL_NET_DispatchMsg(s, body, content);
            continue;
        }
        int plain = static_cast<int>(static_cast<const uint8_t*>(esc) - body);
        memcpy(g_kwelParseMsg, body, static_cast<size_t>(plain));
        int len = plain + KWEL_NET_Unescape(body + plain, content - plain, g_kwelParseMsg + plain);
        KWEL_NET_DispatchMsg(s, g_kwelParseMsg, len);
    }
    if (pos > 0) {
        memmove(buf, buf + pos, static_cast<size_t>(n - pos));
        *fill = n - pos;
    }
}
