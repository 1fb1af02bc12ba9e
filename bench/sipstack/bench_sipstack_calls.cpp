// Call set-up through the SIP wrapper on loopback, with a UDP socket of this program as the
// B2BUA: the time from ZEK_SIPSTACK_Connect to the INVITE arriving, against one datagram of the
// same size sent and received; and the time from the 200 leaving the B2BUA to the first RTP
// packet at the answer's address, against switching the media session to that address and
// sending on directly.
#include "bench_ratio.h"
#include "media/media.h"
#include "sipstack/sipstack.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class Udp {
  public:
    Udp() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Udp() { ::close(fd_); }
    int Port() const { return port_; }
    void Send(const std::string& text, int port) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within ms, "" on time-out; the sender's port into *from.
    std::string Recv(int ms, int* from = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return "";
        char buf[65536];
        sockaddr_in src{};
        socklen_t len = sizeof src;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
        if (from != nullptr)
            *from = ntohs(src.sin_port);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // The next datagram whose text starts with `start`.
    std::string RecvStarting(const std::string& start, int ms) const {
        for (int i = 0; i < 50; i++) {
            std::string m = Recv(ms);
            if (m.empty() || m.compare(0, start.size(), start) == 0)
                return m;
        }
        return "";
    }
    void Drain() const {
        while (!Recv(0).empty()) {
        }
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

std::string HeaderLine(const std::string& msg, const std::string& name) {
    size_t p = msg.find("\r\n" + name + ":");
    if (p == std::string::npos)
        return "";
    size_t e = msg.find("\r\n", p + 2);
    return msg.substr(p + 2, e - p - 2);
}

// A response to a request, with our tag on To and an optional SDP body.
std::string Respond(const std::string& req, const std::string& status, const std::string& sdp) {
    const std::string port = std::to_string(g_b2buaPort);
    std::string to = HeaderLine(req, "To");
    if (to.find(";tag=") == std::string::npos)
        to += ";tag=b2bua";
    std::string r = "SIP/2.0 " + status + "\r\n" + HeaderLine(req, "Via") + "\r\n" +
                    HeaderLine(req, "From") + "\r\n" + to + "\r\n" + HeaderLine(req, "Call-ID") +
                    "\r\n" + HeaderLine(req, "CSeq") + "\r\nContact: <sip:b2bua@127.0.0.1:" + port +
                    ">\r\n";
    if (!sdp.empty())
        r += "Content-Type: application/sdp\r\n";
    return r + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The BYE of the B2BUA for the call the 200 answered.
std::string Bye(const std::string& invite, int b2buaPort) {
    std::string from = HeaderLine(invite, "To") + ";tag=b2bua";
    from.replace(0, 2, "From");
    std::string to = HeaderLine(invite, "From");
    to.replace(0, 4, "To");
    std::string contact = HeaderLine(invite, "Contact");
    size_t lt = contact.find('<'), gt = contact.find('>');
    std::string uri = contact.substr(lt + 1, gt - lt - 1);
    return "BYE " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(b2buaPort) +
           ";branch=z9hG4bK-bye" + std::to_string(std::rand()) + "\r\n" + from + "\r\n" + to +
           "\r\n" + HeaderLine(invite, "Call-ID") + "\r\nCSeq: 9 BYE\r\nMax-Forwards: 70\r\n" +
           "Content-Length: 0\r\n\r\n";
}

std::string AnswerSdp(int port) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP 8\r\na=sendrecv\r\n";
}

struct World {
    Udp b2bua;
    Udp rtp;  // the answer's RTP address
    Udp rtcp; // and its RTCP port, so the session's reports land somewhere
    bool ok = false;
    World() {
        std::srand(static_cast<unsigned>(::getpid()));
        sys_sock_init();
        g_linesMutex = sys_mutex_create();
        g_localSipPort = 0;
        for (int i = 0; i < 20 && g_localSipPort == 0; i++) {
            Udp probe;
            g_localSipPort = probe.Port();
        }
        std::snprintf(g_b2buaIp, sizeof g_b2buaIp, "127.0.0.1");
        g_b2buaPort = b2bua.Port();
        std::snprintf(g_callLines.regUserId, sizeof g_callLines.regUserId, "1001");
        g_callLines.lineCount = ZEK_LINE_COUNT;
        g_callLines.activeLine = -1;
        std::snprintf(g_callLines.localIp, sizeof g_callLines.localIp, "127.0.0.1");
        platform::WaveSetBackend(platform::WaveBackend::Virtual);
        setenv("ZEK_WAVE_IN", "tone:1000", 1);
        setenv("ZEK_WAVE_OUT", "null", 1);
        for (int i = 0; i < 20 && !ok; i++) {
            g_mediaSession.m_rtpPort = 20000 + 2 * (std::rand() % 15000);
            ok = g_mediaSession.StartSession() == 0;
        }
        g_callLines.localRtpPort = g_mediaSession.GetLocalRtpPort();
        ZEK_SDP_Rebuild("8 18 0 101");
        ok = ok && ZEK_SIPSTACK_Start() == 0;
        g_sipEventsEnabled = 1;
        g_sipRunning = 1;
    }
    // A call on line 1 (0-based 0) as the control's Connect makes it, without its INVITE.
    RvSipCallLegHandle NewCall(bool active) {
        LinesGuard guard;
        std::memset(&g_callLines.lines[0], 0, sizeof(CallLine));
        std::snprintf(g_callLines.lines[0].user, sizeof g_callLines.lines[0].user, "2002");
        ZEK_SIPSTACK_CreateCall("1001", "2002", "1001", nullptr, &g_callLines.lines[0].leg);
        g_callLines.activeLine = active ? 0 : -1;
        return g_callLines.lines[0].leg;
    }
    void WaitLineFree() {
        for (int i = 0; i < 2000; i++) {
            {
                LinesGuard guard;
                if (g_callLines.lines[0].leg == nullptr)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

World& W() {
    static World w;
    return w;
}

char g_offer[ZEK_SDP_TEXT_SIZE];

void ConnectToInvite(benchmark::State& st) {
    World& w = W();
    if (!w.ok) {
        st.SkipWithError("set-up failed");
        return;
    }
    ZEK_SDP_CopyNormal(g_offer);
    for (auto _ : st) {
        RvSipCallLegHandle leg = w.NewCall(false);
        const auto t0 = Clock::now();
        ZEK_SIPSTACK_Connect(leg, g_offer);
        std::string invite = w.b2bua.RecvStarting("INVITE ", 2000);
        const auto t1 = Clock::now();
        if (invite.empty()) {
            st.SkipWithError("no INVITE");
            return;
        }
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        w.b2bua.Send(Respond(invite, "486 Busy Here", ""), g_sipStackCfg.localUdpPort);
        w.b2bua.RecvStarting("ACK ", 2000);
        w.WaitLineFree();
    }
}

// The reference: one datagram of an INVITE's size from one loopback socket to another.
void DatagramOfTheSameSize(benchmark::State& st) {
    Udp a, b;
    const std::string text(900, 'x');
    for (auto _ : st) {
        const auto t0 = Clock::now();
        a.Send(text, b.Port());
        std::string got = b.Recv(1000);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(got);
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void AnswerToFirstRtp(benchmark::State& st) {
    World& w = W();
    if (!w.ok) {
        st.SkipWithError("set-up failed");
        return;
    }
    ZEK_SDP_CopyNormal(g_offer);
    const std::string sdp = AnswerSdp(w.rtp.Port());
    for (auto _ : st) {
        RvSipCallLegHandle leg = w.NewCall(true);
        ZEK_SIPSTACK_Connect(leg, g_offer);
        std::string invite = w.b2bua.RecvStarting("INVITE ", 2000);
        if (invite.empty()) {
            st.SkipWithError("no INVITE");
            return;
        }
        // The devices open with the Inviting report; the call rings for the argument's ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(st.range(0)));
        w.rtp.Drain();
        const auto t0 = Clock::now();
        w.b2bua.Send(Respond(invite, "200 OK", sdp), g_sipStackCfg.localUdpPort);
        w.b2bua.RecvStarting("ACK ", 2000);
        std::string rtp = w.rtp.Recv(2000);
        const auto t1 = Clock::now();
        if (rtp.empty()) {
            st.SkipWithError("no RTP");
            return;
        }
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        w.b2bua.Send(Bye(invite, w.b2bua.Port()), g_sipStackCfg.localUdpPort);
        w.b2bua.RecvStarting("SIP/2.0 200", 2000);
        w.WaitLineFree();
        w.rtp.Drain();
    }
}

// The reference: the media session, open and playing, pointed at the address and switched to
// send, as the Connected report does it without the SIP pass.
void MediaSwitchedOnDirectly(benchmark::State& st) {
    World& w = W();
    if (!w.ok) {
        st.SkipWithError("set-up failed");
        return;
    }
    g_mediaSession.OpenAudio();
    g_mediaSession.ResetJitterAndPlay();
    for (auto _ : st) {
        g_mediaSession.DisableSend();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        w.rtp.Drain();
        const auto t0 = Clock::now();
        g_mediaSession.SetRemoteAddress("127.0.0.1", w.rtp.Port());
        g_mediaSession.SetCodec(PT_PCMA);
        g_mediaSession.EnableSend();
        std::string rtp = w.rtp.Recv(2000);
        const auto t1 = Clock::now();
        if (rtp.empty()) {
            st.SkipWithError("no RTP");
            return;
        }
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        g_mediaSession.SetRemoteAddress("0.0.0.0", 0);
    }
    g_mediaSession.DisableSend();
    g_mediaSession.CloseAudio();
}

// Each finished call leaves a transaction in the kit for its linger time (32 s for a refused
// INVITE and for a received BYE); the stack has room for 60, so the runs stay below that.
BENCHMARK(MediaSwitchedOnDirectly)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
// The 200 after 60 ms and after 300 ms of ringing: freshly opened devices deliver their first
// frames late.
BENCHMARK(AnswerToFirstRtp)
    ->Arg(60)
    ->Arg(300)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DatagramOfTheSameSize)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(ConnectToInvite)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return benchratio::Main(
        argc, argv,
        {{"ConnectToInvite/iterations:25/manual_time",
          "DatagramOfTheSameSize/iterations:200/manual_time", "goal: at most 1 ms"},
         {"AnswerToFirstRtp/60/iterations:15/manual_time",
          "MediaSwitchedOnDirectly/iterations:15/manual_time",
          "goal: at most 25 ms, one frame and the SIP pass"},
         {"AnswerToFirstRtp/300/iterations:15/manual_time",
          "MediaSwitchedOnDirectly/iterations:15/manual_time",
          "goal: at most 25 ms, one frame and the SIP pass"}});
}
