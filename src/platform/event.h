// Auto-reset and manual-reset events with a timed wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitResult { Signalled, TimedOut, Failed };

class Event {
  public:
    // manualReset: stays signalled until Reset; else one waiter is released and it resets.
    explicit Event(bool manualReset = false, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // ms: milliseconds to wait, kInfinite for no limit.
    WaitResult Wait(uint32_t ms);

  private:
#ifdef _WIN32
    void* handle_; // the Win32 event
#else
    std::mutex mutex_;
    std::condition_variable cond_;
    bool manual_;
    bool set_;
#endif
};

// Waits on an event that may be null: a null event fails the wait.
WaitResult WaitFor(Event* e, uint32_t ms);

} // namespace platform
