#include "kwel_test.h"

#include "answer_events.h"

#include "port/net.h"
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sipstack/lines.h"

namespace kweltest {

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

Bytes Message(int kind, int module, int command, const Bytes& body) {
    Bytes m(77, 0);
    m[72] = static_cast<uint8_t>(kind);
    m[75] = static_cast<uint8_t>(module);
    m[76] = static_cast<uint8_t>(command);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes Frame(const Bytes& msg) {
    Bytes f{0xE9};
    for (uint8_t b : msg) {
        if (b >= 0xE8) {
            f.push_back(0xE8);
            f.push_back(static_cast<uint8_t>(b - 0xE8));
        } else {
            f.push_back(b);
        }
    }
    f.push_back(0xEA);
    return f;
}

std::vector<Bytes> Deframe(Bytes* stream) {
    std::vector<Bytes> out;
    size_t pos = 0;
    for (;;) {
        size_t s = pos;
        while (s < stream->size() && (*stream)[s] != 0xE9) {
            s++;
        }
        size_t e = s + 1;
        while (e < stream->size() && (*stream)[e] != 0xEA) {
            e++;
        }
        if (s >= stream->size() || e >= stream->size()) {
            break;
        }
        Bytes m;
        for (size_t i = s + 1; i < e; i++) {
            uint8_t b = (*stream)[i];
            if (b == 0xE8 && i + 1 < e) {
                m.push_back(static_cast<uint8_t>((*stream)[++i] + 0xE8));
            } else {
                m.push_back(b);
            }
        }
        out.push_back(m);
        pos = e + 1;
    }
    stream->erase(stream->begin(), stream->begin() + static_cast<long>(pos));
    return out;
}

// ---- fixture

void KwelFixture::SetUp() {
    sys_timer_init(5); // once per process; later calls report -1
    for (const AnswerEvent& e : kAnswerEvents) {
        events_.push_back(std::make_unique<platform::Event>(false, false));
        *e.slot = events_.back().get();
    }
    control_ = std::make_unique<platform::ControlBase>();
    control_->Window().SetHandler([this](uint32_t msg, uintptr_t w, uintptr_t l) {
        ASSERT_EQ(msg, WM_CONTROL_EVENT);
        Posted p;
        p.wParam = w;
        if (w == CTRL_EVENT_KWEL) {
            auto* rec = reinterpret_cast<KwelPostRecord*>(l);
            p.type = rec->iMsgType;
            p.id = rec->iMsgID;
            p.len = rec->iMsgLen;
            p.msg.assign(rec->pMsg, rec->pMsg + rec->iMsgLen);
            KWEL_FreePostRecord(rec);
        } else if (w == CTRL_EVENT_CALLCONTROL) {
            auto* rec = reinterpret_cast<CallEventRecord*>(l);
            p.line = rec->line;
            p.event = rec->event;
            EXPECT_EQ(rec->text[127], 0);
            p.text = rec->text;
            delete rec;
        }
        posted_.push_back(p);
    });
    g_control = control_.get();
    memset(g_kwelUser, 0, sizeof(g_kwelUser));
    KWEL_ClearClient(&g_kwelClient);
    KWEL_CC_ResetSlots();
    KWEL_ClientReset();
}

void KwelFixture::TearDown() {
    KWEL_NET_Disconnect();
    g_control = nullptr;
    control_->Window().Pump();
    control_.reset();
    for (const AnswerEvent& e : kAnswerEvents) {
        *e.slot = nullptr;
    }
    g_kwelKeepAliveMs = KWEL_KEEPALIVE_MS;
}

const std::vector<Posted>& KwelFixture::Pump() {
    control_->Window().Pump();
    return posted_;
}

bool KwelFixture::PumpUntil(const std::function<bool(const std::vector<Posted>&)>& cond,
                            std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        control_->Window().Pump();
        if (cond(posted_)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        control_->Window().WaitAndPump(50);
        if (cond(posted_)) {
            return true;
        }
    }
}

std::vector<Posted> KwelFixture::Of(uintptr_t wParam, int module) const {
    std::vector<Posted> out;
    for (const Posted& p : posted_) {
        if (p.wParam == wParam && (module < 0 || p.type == module)) {
            out.push_back(p);
        }
    }
    return out;
}

int KwelFixture::CountLink(int event) const {
    int n = 0;
    for (const Posted& p : Of(CTRL_EVENT_KWEL, KWEL_MOD_LINK)) {
        n += p.id == event ? 1 : 0;
    }
    return n;
}

std::vector<std::string> KwelFixture::TakeSignalled() {
    std::vector<std::string> out;
    for (const AnswerEvent& e : kAnswerEvents) {
        if ((*e.slot)->Wait(0) == platform::WaitResult::Signalled) {
            out.push_back(e.name);
        }
    }
    return out;
}

// ---- loopback pair

LoopbackPair::LoopbackPair() {
    int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    bool ok = bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(lst, 1) == 0 &&
              getsockname(lst, reinterpret_cast<sockaddr*>(&a), &alen) == 0;
    client = socket(AF_INET, SOCK_STREAM, 0);
    ok = ok && connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    peer = ok ? accept(lst, nullptr, nullptr) : -1;
    EXPECT_GE(peer, 0) << "no loopback pair";
    port::CloseSocket(lst);
}

LoopbackPair::~LoopbackPair() {
    port::CloseSocket(client);
    port::CloseSocket(peer);
}

std::vector<Bytes> LoopbackPair::ReadFrames(size_t count, std::chrono::milliseconds timeout) {
    std::vector<Bytes> frames;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (frames.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p = port::PollIn(peer);
        if (port::Poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        uint8_t buf[65536];
        ssize_t n = recv(peer, reinterpret_cast<char*>(buf), sizeof(buf), 0);
        if (n <= 0) {
            break;
        }
        pending.insert(pending.end(), buf, buf + n);
        for (Bytes& m : Deframe(&pending)) {
            frames.push_back(std::move(m));
        }
    }
    return frames;
}

bool LoopbackPair::PeerIdle() {
    pollfd p = port::PollIn(peer);
    return port::Poll(&p, 1, 50) == 0 && pending.empty();
}

// ---- test server

KwelServer::~KwelServer() {
    if (ctl_ >= 0) {
        port::CloseSocket(ctl_);
    }
    proc_.Kill();
}

bool KwelServer::Start(const std::vector<std::string>& extra) {
    std::string dir = testutil::MakeTempDir("kwel");
    // CTest may not pass the source root to tests with several labels; the build knows it too.
    std::string root =
        std::getenv("ZEK_SOURCE_DIR") != nullptr ? testutil::SourceDir() : KWEL_TEST_SOURCE_DIR;
    std::vector<std::string> argv = {"python3",        root + "/tests/peers/kwel_server.py",
                                     "--port",         "0",
                                     "--control-port", "0",
                                     "--max-seconds",  "120"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!proc_.Start(argv, dir + "/kwel_server.log")) {
        return false;
    }
    bool ready = testutil::WaitFor(
        [&] {
            std::string log = proc_.ReadLog();
            size_t at = log.find("READY data=");
            if (at == std::string::npos) {
                return false;
            }
            return sscanf(log.c_str() + at, "READY data=%d control=%d", &data_, &control_) == 2;
        },
        std::chrono::seconds(20));
    if (!ready) {
        return false;
    }
    ctl_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(control_));
    return connect(ctl_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

std::string KwelServer::Cmd(const std::string& json) {
    std::string line = json + "\n";
    if (send(ctl_, line.data(), line.size(), port::kSendFlags) !=
        static_cast<ssize_t>(line.size())) {
        return "";
    }
    for (;;) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string reply = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return reply;
        }
        pollfd p = port::PollIn(ctl_);
        if (port::Poll(&p, 1, 30000) <= 0) {
            return "";
        }
        char buf[65536];
        ssize_t n = recv(ctl_, buf, sizeof(buf), 0);
        if (n <= 0) {
            return "";
        }
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

bool ReplyOk(const std::string& reply) {
    return reply.rfind("{\"ok\":true", 0) == 0;
}

long long JsonInt(const std::string& reply, const std::string& key, long long dflt) {
    std::string k = "\"" + key + "\":";
    size_t at = reply.find(k);
    if (at == std::string::npos) {
        return dflt;
    }
    return std::strtoll(reply.c_str() + at + k.size(), nullptr, 10);
}

std::string JsonStr(const std::string& reply, const std::string& key) {
    std::string k = "\"" + key + "\":\"";
    size_t at = reply.find(k);
    if (at == std::string::npos) {
        return "";
    }
    size_t end = reply.find('"', at + k.size());
    return reply.substr(at + k.size(), end - at - k.size());
}

int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        n++;
    }
    return n;
}

} // namespace kweltest
