// A posted-message queue owned by one thread: the stand-in for a hidden window (on Windows a
// real message-only window, whose messages the owner's own message loop dispatches too).
// Any thread posts; the owner's thread receives the messages, in order, in its handler when it
// calls Pump() (or after its poll on Fd() reports the descriptor readable; no descriptor on
// Windows, where Fd() is -1).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class MessageWindow {
  public:
    using Handler = std::function<void(uint32_t msg, uintptr_t wParam, uintptr_t lParam)>;

    MessageWindow(); // owned by the creating thread
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    void SetHandler(Handler h);
    // Queues a message without waiting. false when the window is closed: the poster keeps
    // ownership of whatever lParam points to and must free it.
    bool Post(uint32_t msg, uintptr_t wParam, uintptr_t lParam);
    // Delivers every queued message to the handler. Only on the owner's thread; returns the
    // number delivered, or -1 on another thread.
    int Pump();
    // Waits at most ms for a message, then pumps. Owner's thread only.
    int WaitAndPump(uint32_t ms);
    // Readable while messages are queued.
    int Fd() const { return fd_; }
    // Refuses further posts. Messages already queued are still delivered by Pump or, at
    // destruction, to the handler, so no posted record is lost.
    void Close();
    bool IsClosed();
    // Hands ownership to the calling thread (a container that creates the window elsewhere).
    // On Windows the window is made anew on the calling thread: adopt before any post.
    void AdoptCurrentThread();

  private:
    struct Message {
        uint32_t msg;
        uintptr_t wParam;
        uintptr_t lParam;
    };
    std::mutex mutex_;
    Handler handler_;
    bool closed_ = false;
    std::thread::id owner_;
    int fd_ = -1;
#ifdef _WIN32
    // A message-only window of the owner's thread; its window procedure delivers.
    friend struct MessageWindowProc;
    void* hwnd_ = nullptr;
    int delivered_ = 0;
#else
    std::deque<Message> queue_;
#endif
};

} // namespace platform
