// Fuzzes the frame parser and the dispatcher: the input arrives as a byte stream in reads whose
// sizes the input chooses, as the receive thread would hand it over, and once as one message.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "answer_events.h"
#include "platform/platform.h"
#include "server/server.h"
#include "sipstack/lines.h"

namespace {

struct Harness {
    Harness() {
        for (size_t i = 0; i < kweltest::kAnswerEventCount; i++) {
            events[i] = std::make_unique<platform::Event>(false, false);
            *kweltest::kAnswerEvents[i].slot = events[i].get();
        }
        control.m_iBindDeviceType = 2;
        control.Window().SetHandler([](uint32_t, uintptr_t w, uintptr_t l) {
            if (w == CTRL_EVENT_KWEL) {
                KWEL_FreePostRecord(reinterpret_cast<KwelPostRecord*>(l));
            } else if (w == CTRL_EVENT_CALLCONTROL) {
                delete reinterpret_cast<CallEventRecord*>(l);
            }
        });
        g_control = &control;
    }
    std::unique_ptr<platform::Event> events[kweltest::kAnswerEventCount];
    platform::ControlBase control;
    std::vector<uint8_t> buf = std::vector<uint8_t>(KWEL_RECV_BUF);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness h;
    if (size == 0) {
        return 0;
    }
    // The first byte sets the read size (1 to 256 bytes, or everything at once for 0).
    size_t step = data[0] == 0 ? size : data[0];
    data++;
    size--;
    int fill = 0;
    for (size_t at = 0; at < size; at += step) {
        size_t n = std::min(step, size - at);
        n = std::min(n, static_cast<size_t>(KWEL_RECV_BUF - fill));
        memcpy(h.buf.data() + fill, data + at, n);
        fill += static_cast<int>(n);
        KWEL_NET_ParseFrames(3, h.buf.data(), &fill);
        if (fill >= KWEL_RECV_BUF) {
            fill = 0; // as the receive thread does with a full buffer
        }
    }
    if (size <= static_cast<size_t>(KWEL_MAX_MSG)) {
        KWEL_NET_DispatchMsg(3, data, static_cast<int>(size));
    }
    h.control.Window().Pump();
    for (auto& e : h.events) {
        e->Reset();
    }
    return 0;
}
