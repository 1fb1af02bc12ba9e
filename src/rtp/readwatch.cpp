#include "rtp/readwatch.h"

#include "port/net.h"

#ifdef __linux__
#include <atomic>
#include <cstring>
#include <linux/io_uring.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#endif

namespace rtp {

#ifdef __linux__
namespace {

int RingSetup(unsigned entries, io_uring_params* p) {
    return static_cast<int>(::syscall(__NR_io_uring_setup, entries, p));
}

// Hands the kernel the one request queued; true when it took it.
bool RingSubmit(int fd) {
    return ::syscall(__NR_io_uring_enter, fd, 1, 0, 0, nullptr, 0) == 1;
}

unsigned Load(unsigned* at) {
    return std::atomic_ref<unsigned>(*at).load(std::memory_order_acquire);
}

void Store(unsigned* at, unsigned v) {
    std::atomic_ref<unsigned>(*at).store(v, std::memory_order_release);
}

// The one request ever in the ring.
constexpr uint64_t kPollRequest = 1;

} // namespace

bool ReadWatch::OpenRing() {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd_, &ev) != 0)
        return false;
    // One request at a time, so at most one completion waits: the smallest ring serves.
    io_uring_params p{};
    ringFd_ = RingSetup(2, &p);
    if (ringFd_ < 0)
        return false;
    if ((p.features & IORING_FEAT_SINGLE_MMAP) == 0)
        return false;
    const size_t sqBytes = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    const size_t cqBytes = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    ringBytes_ = sqBytes > cqBytes ? sqBytes : cqBytes;
    void* ring = ::mmap(nullptr, ringBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                        ringFd_, IORING_OFF_SQ_RING);
    if (ring == MAP_FAILED)
        return false;
    ringMem_ = ring;
    sqeBytes_ = p.sq_entries * sizeof(io_uring_sqe);
    void* sqes = ::mmap(nullptr, sqeBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                        ringFd_, IORING_OFF_SQES);
    if (sqes == MAP_FAILED)
        return false;
    sqes_ = sqes;
    auto* base = static_cast<unsigned char*>(ringMem_);
    sqTail_ = reinterpret_cast<unsigned*>(base + p.sq_off.tail);
    sqMask_ = reinterpret_cast<unsigned*>(base + p.sq_off.ring_mask);
    sqArray_ = reinterpret_cast<unsigned*>(base + p.sq_off.array);
    cqHead_ = reinterpret_cast<unsigned*>(base + p.cq_off.head);
    cqTail_ = reinterpret_cast<unsigned*>(base + p.cq_off.tail);
    return Arm();
}

bool ReadWatch::Arm() {
    // A one-shot poll of the epoll set: it completes at once when the socket is readable
    // already, else when a datagram arrives.
    const unsigned tail = *sqTail_;
    const unsigned slot = tail & *sqMask_;
    auto* sqe = static_cast<io_uring_sqe*>(sqes_) + slot;
    std::memset(sqe, 0, sizeof *sqe);
    sqe->opcode = IORING_OP_POLL_ADD;
    sqe->fd = epollFd_;
    sqe->poll32_events = POLLIN;
    sqe->user_data = kPollRequest;
    sqArray_[slot] = slot;
    Store(sqTail_, tail + 1);
    return RingSubmit(ringFd_);
}

void ReadWatch::CloseRing() {
    if (sqes_ != nullptr)
        ::munmap(sqes_, sqeBytes_);
    if (ringMem_ != nullptr)
        ::munmap(ringMem_, ringBytes_);
    sqes_ = ringMem_ = nullptr;
    sqTail_ = sqMask_ = sqArray_ = cqHead_ = cqTail_ = nullptr;
    if (ringFd_ >= 0)
        ::close(ringFd_);
    ringFd_ = -1;
    if (epollFd_ >= 0)
        ::close(epollFd_);
    epollFd_ = -1;
}

#else

// No ring on this platform: every look is a poll.
bool ReadWatch::OpenRing() {
    return false;
}

bool ReadWatch::Arm() {
    return false;
}

void ReadWatch::CloseRing() {}

#endif

void ReadWatch::Open(int fd, bool ring) {
    Close();
    fd_ = fd;
    if (ring && fd >= 0 && !OpenRing())
        CloseRing();
}

void ReadWatch::Close() {
    CloseRing();
    fd_ = -1;
}

bool ReadWatch::Waiting() {
#ifdef __linux__
    if (ringFd_ >= 0)
        return Load(cqTail_) != *cqHead_;
#endif
    if (fd_ < 0)
        return false;
    pollfd p = port::PollIn(fd_);
    return port::Poll(&p, 1, 0) > 0;
}

void ReadWatch::Drained() {
#ifdef __linux__
    if (ringFd_ < 0)
        return;
    const unsigned tail = Load(cqTail_);
    if (tail == *cqHead_)
        return; // the request still waits
    Store(cqHead_, tail);
    // A ring that takes no new request leaves the watching to polls.
    if (!Arm())
        CloseRing();
#endif
}

} // namespace rtp
