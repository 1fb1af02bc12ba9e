// Tells cheaply whether a socket has something to read. On Linux the kernel posts a completion
// into memory it shares with the process (an io_uring) when the socket becomes readable, so a
// look while nothing came costs no system call. Where that ring cannot be had, and on Windows,
// each look is a poll that does not wait.
#pragma once

#include <cstddef>

namespace rtp {

class ReadWatch {
  public:
    ReadWatch() = default;
    ~ReadWatch() { Close(); }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    // Watches fd (which stays the caller's); with ring false, always by polling.
    void Open(int fd, bool ring = true);
    // Stops watching; the socket can be closed before or after.
    void Close();
    // True when the socket has something to read, or had since the last Drained.
    bool Waiting();
    // The caller has read the socket (until empty, or as far as it reads at once): Waiting
    // turns true again for what is still there or comes next.
    void Drained();
    // Whether the looks cost no system call.
    bool UsesRing() const { return ringFd_ >= 0; }

  private:
    bool OpenRing();
    bool Arm();
    void CloseRing();

    int fd_ = -1;
    // The ring polls an epoll set that holds the socket, not the socket itself: a request in the
    // ring keeps its file open, and the set, unlike the socket, has no port to keep bound.
    int epollFd_ = -1;
    int ringFd_ = -1;
    void* ringMem_ = nullptr;
    std::size_t ringBytes_ = 0;
    void* sqes_ = nullptr;
    std::size_t sqeBytes_ = 0;
    unsigned* sqTail_ = nullptr;
    unsigned* sqMask_ = nullptr;
    unsigned* sqArray_ = nullptr;
    unsigned* cqHead_ = nullptr;
    unsigned* cqTail_ = nullptr;
};

} // namespace rtp
