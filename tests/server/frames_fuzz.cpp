// Fuzzes the frame parser and the dispatcher: the input arrives as a byte stream in reads whose
// sizes the input chooses, as the receive thread would hand it over, and once as one message.
// The records posted to the control are the same whether the stream comes whole or in reads,
// and stuffing then unstuffing any bytes gives them back, with no frame byte left inside.
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "answer_events.h"
#include "platform/platform.h"
#include "server/server.h"
#include "sipstack/lines.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// One record the control took: module, command and the message's bytes.
using Record = std::tuple<int, int, std::vector<uint8_t>>;

struct Harness {
    Harness() {
        for (size_t i = 0; i < kweltest::kAnswerEventCount; i++) {
            events[i] = std::make_unique<platform::Event>(false, false);
            *kweltest::kAnswerEvents[i].slot = events[i].get();
        }
        control.m_iBindDeviceType = 2;
        control.Window().SetHandler([this](uint32_t, uintptr_t w, uintptr_t l) {
            if (w == CTRL_EVENT_KWEL) {
                auto* rec = reinterpret_cast<KwelPostRecord*>(l);
                taken.emplace_back(rec->iMsgType, rec->iMsgID,
                                   std::vector<uint8_t>(rec->pMsg, rec->pMsg + rec->iMsgLen));
                KWEL_FreePostRecord(rec);
            } else if (w == CTRL_EVENT_CALLCONTROL) {
                delete reinterpret_cast<CallEventRecord*>(l);
            }
        });
        g_control = &control;
    }
    // Takes what was posted; the answer events and call slots start afresh.
    std::vector<Record> Take() {
        control.Window().Pump();
        for (auto& e : events) {
            e->Reset();
        }
        KWEL_CC_ResetSlots();
        std::vector<Record> out;
        out.swap(taken);
        return out;
    }
    std::unique_ptr<platform::Event> events[kweltest::kAnswerEventCount];
    platform::ControlBase control;
    std::vector<uint8_t> buf = std::vector<uint8_t>(KWEL_RECV_BUF);
    std::vector<Record> taken;
};

void CheckStuffing(const uint8_t* data, size_t size) {
    const int len = static_cast<int>(std::min(size, static_cast<size_t>(KWEL_MAX_MSG)));
    std::vector<uint8_t> stuffed(2 * static_cast<size_t>(len) + 1);
    const int n = KWEL_NET_Escape(data, len, stuffed.data());
    Check(n >= len && n <= 2 * len);
    for (int i = 0; i < n; i++) {
        Check(stuffed[i] != KWEL_FRAME_START && stuffed[i] != KWEL_FRAME_END);
    }
    std::vector<uint8_t> back(static_cast<size_t>(n) + 1); // the room Unescape asks for
    Check(KWEL_NET_Unescape(stuffed.data(), n, back.data()) == len);
    Check(std::memcmp(back.data(), data, static_cast<size_t>(len)) == 0);
}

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
    CheckStuffing(data, size);
    h.Take();
    std::vector<Record> whole;
    if (size <= static_cast<size_t>(KWEL_RECV_BUF)) {
        int all = static_cast<int>(size);
        memcpy(h.buf.data(), data, size);
        KWEL_NET_ParseFrames(3, h.buf.data(), &all);
        whole = h.Take();
    }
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
    if (size <= static_cast<size_t>(KWEL_RECV_BUF)) {
        Check(h.Take() == whole);
    }
    if (size <= static_cast<size_t>(KWEL_MAX_MSG)) {
        KWEL_NET_DispatchMsg(3, data, static_cast<int>(size));
    }
    h.Take();
    return 0;
}
