// Inside the media engine: a scoped hold of one of the session's system mutexes.
#pragma once

#include "system/system.h"

namespace media {

class Guard {
  public:
    explicit Guard(SysMutex* m) : m_(m) { sys_mutex_lock(m_); }
    ~Guard() { sys_mutex_unlock(m_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    SysMutex* m_;
};

} // namespace media
