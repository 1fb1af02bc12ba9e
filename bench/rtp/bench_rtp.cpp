// RTP send and receive cost per packet (160-byte payload) against a bare sendto / recvfrom
// of the same datagram size on loopback, in one run. The receive floor reads as the session
// does: recvmmsg of up to 8 datagrams per call, until a call returns fewer.
#include "../media/bench_ratio.h"
#include "rtp/rtp.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kPayload = 160;
constexpr size_t kDatagram = 12 + kPayload;

// A UDP socket bound as the session binds its own: every local address, 256 KB of receive
// buffer. Traffic still goes only to 127.0.0.1.
int Bound(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t sl = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
    *port = ntohs(sa.sin_port);
    int big = 256 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return fd;
}

sockaddr_in To(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Drains a socket without blocking.
void Drain(int fd) {
    uint8_t b[2048];
    while (::recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
}

// Creates the session on the first free even port from `from`; the port base, or 0.
uint16_t CreateSession(RTPSession& s, bool pollThread, uint16_t from) {
    RTPSessionParams sp;
    sp.SetOwnTimestampUnit(1.0 / 8000);
    sp.SetUsePollThread(pollThread);
    for (uint16_t base = from; base < 60000; base += 2) {
        RTPUDPv4TransmissionParams tp;
        tp.SetPortbase(base);
        if (s.Create(sp, &tp) == 0)
            return base;
    }
    return 0;
}

void BM_BareSendto(benchmark::State& st) {
    uint16_t rp, sp;
    int rx = Bound(&rp), tx = Bound(&sp);
    sockaddr_in to = To(rp);
    uint8_t d[kDatagram] = {0x80, 8};
    int n = 0;
    for (auto _ : st) {
        ::sendto(tx, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (++n % 256 == 0) {
            st.PauseTiming();
            Drain(rx);
            st.ResumeTiming();
        }
    }
    ::close(rx);
    ::close(tx);
}

void BM_RtpSendPacket(benchmark::State& st) {
    uint16_t rp;
    int rx = Bound(&rp);
    RTPSession s;
    if (!CreateSession(s, true, 41000)) {
        st.SkipWithError("no port");
        return;
    }
    s.AddDestination(RTPIPv4Address(INADDR_LOOPBACK, rp));
    uint8_t payload[kPayload] = {};
    int n = 0;
    for (auto _ : st) {
        s.SendPacket(payload, sizeof payload, 8, false, 160);
        if (++n % 256 == 0) {
            st.PauseTiming();
            Drain(rx);
            st.ResumeTiming();
        }
    }
    s.Destroy();
    ::close(rx);
}

// Receiving: a batch of datagrams is sent into the socket, then read on the same thread: by
// recvfrom for the floor, by Poll and the source walk for the session (which parses,
// validates, extends the sequence number and queues each packet).
void BM_BareRecvfrom(benchmark::State& st) {
    const int kBatch = static_cast<int>(st.range(0));
    uint16_t rp, sp;
    int rx = Bound(&rp), tx = Bound(&sp);
    sockaddr_in to = To(rp);
    uint8_t d[kDatagram] = {0x80, 8}, b[65536];
    for (auto _ : st) {
        st.PauseTiming();
        for (int i = 0; i < kBatch; i++)
            ::sendto(tx, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        st.ResumeTiming();
        for (int i = 0; i < kBatch; i++) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ::recvfrom(rx, b, sizeof b, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        }
    }
    st.SetItemsProcessed(st.iterations() * kBatch);
    ::close(rx);
    ::close(tx);
}

// The session's own way of reading: up to 8 datagrams per recvmmsg into 16 KB slots, until a
// call returns fewer than it asked for.
void BM_BareRecvmmsg(benchmark::State& st) {
    constexpr unsigned kSlots = 8;
    const int kBatch = static_cast<int>(st.range(0));
    uint16_t rp, sp;
    int rx = Bound(&rp), tx = Bound(&sp);
    sockaddr_in to = To(rp);
    uint8_t d[kDatagram] = {0x80, 8};
    static uint8_t data[kSlots][16384];
    sockaddr_in from[kSlots];
    iovec iov[kSlots];
    mmsghdr msg[kSlots];
    for (auto _ : st) {
        st.PauseTiming();
        for (int i = 0; i < kBatch; i++)
            ::sendto(tx, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        st.ResumeTiming();
        for (;;) {
            for (unsigned i = 0; i < kSlots; i++) {
                iov[i] = {data[i], sizeof data[i]};
                msg[i] = {};
                msg[i].msg_hdr.msg_name = &from[i];
                msg[i].msg_hdr.msg_namelen = sizeof from[i];
                msg[i].msg_hdr.msg_iov = &iov[i];
                msg[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(rx, msg, kSlots, MSG_DONTWAIT, nullptr);
            benchmark::DoNotOptimize(n);
            if (n < static_cast<int>(kSlots))
                break;
        }
    }
    st.SetItemsProcessed(st.iterations() * kBatch);
    ::close(rx);
    ::close(tx);
}

void BM_RtpReceive(benchmark::State& st) {
    const int kBatch = static_cast<int>(st.range(0));
    RTPSession s;
    const uint16_t base = CreateSession(s, false, 43000);
    if (!base) {
        st.SkipWithError("no port");
        return;
    }
    uint16_t txp;
    int tx = Bound(&txp);
    sockaddr_in to = To(base);
    uint8_t d[kDatagram] = {0x80, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    uint16_t seq = 0;
    size_t taken = 0;
    for (auto _ : st) {
        st.PauseTiming();
        for (int i = 0; i < kBatch; i++) {
            d[2] = static_cast<uint8_t>(seq >> 8);
            d[3] = static_cast<uint8_t>(seq);
            seq++;
            ::sendto(tx, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        st.ResumeTiming();
        s.Poll();
        s.BeginDataAccess();
        if (s.GotoFirstSourceWithData()) {
            do {
                while (RTPPacket* p = s.GetNextPacket()) {
                    taken++;
                    s.DeletePacket(p);
                }
            } while (s.GotoNextSourceWithData());
        }
        s.EndDataAccess();
    }
    st.SetItemsProcessed(static_cast<int64_t>(taken));
    s.Destroy();
    ::close(tx);
}

BENCHMARK(BM_BareSendto);
BENCHMARK(BM_RtpSendPacket);
// Datagrams waiting per read: 1 is the steady state of a call (one packet per wake-up), where
// the session's look at its RTCP socket weighs most: it reads that socket only when readable.
BENCHMARK(BM_BareRecvfrom)->Arg(1)->Arg(32)->Arg(128);
BENCHMARK(BM_BareRecvmmsg)->Arg(1)->Arg(32)->Arg(128);
BENCHMARK(BM_RtpReceive)->Arg(1)->Arg(32)->Arg(128);

} // namespace

int main(int argc, char** argv) {
    return benchratio::Main(
        argc, argv,
        {{"BM_RtpSendPacket", "BM_BareSendto", "at most 1.2x the floor"},
         {"BM_RtpReceive/1", "BM_BareRecvmmsg/1", "at most 1.2x the floor"},
         {"BM_RtpReceive/32", "BM_BareRecvmmsg/32", "at most 1.2x the floor"},
         {"BM_RtpReceive/128", "BM_BareRecvmmsg/128", "at most 1.2x the floor"},
         {"BM_BareRecvmmsg/32", "BM_BareRecvfrom/32", "batching of the floor itself"}});
}
