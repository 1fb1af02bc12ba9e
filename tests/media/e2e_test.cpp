// End to end on loopback: the media session on the virtual wave devices against the RTP peer
// of the tests (tests/peers/rtp_peer.py), which is written from the RFCs on its own.
#include "json_lite.h"
#include "media_test.h"
#include "tone_share.h"
#include "wav_read.h"

#include <gtest/gtest.h>

extern "C" {
#include <bcg729/decoder.h>
}

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using mediatest::Json;
using mediatest::JsonReader;
using testutil::ToneShare;

std::vector<uint8_t> Unhex(const std::string& h) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

using testutil::ReadWav;

// The peer script: from the source tree CTest names, else from where this file lies.
std::string PeerScript() {
    std::string root = testutil::SourceDir();
    if (std::getenv("ZEK_SOURCE_DIR") == nullptr) {
        root = __FILE__;
        root = root.substr(0, root.rfind("/tests/media/"));
    }
    return root + "/tests/peers/rtp_peer.py";
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeTempDir("media-e2e");
        platform::WaveSetBackend(platform::WaveBackend::Virtual);
        ASSERT_TRUE(mediatest::StartOnFreePort(s));
        ASSERT_EQ(s.m_bRunning, 1);
    }
    void TearDown() override {
        s.Close();
        platform::WaveSetBackend(platform::WaveBackend::FromEnvironment);
        unsetenv("ZEK_WAVE_IN");
        unsetenv("ZEK_WAVE_OUT");
        peer_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Starts the peer on a fresh even port with the given extra arguments.
    void StartPeer(const std::vector<std::string>& extra) {
        report_ = dir_ + "/report.json";
        for (int attempt = 0; attempt < 10; attempt++) {
            peerPort_ = testutil::FreeUdpPort(true);
            std::vector<std::string> argv = {"python3",  PeerScript(),
                                             "--port",   std::to_string(peerPort_),
                                             "--remote", std::to_string(s.GetLocalRtpPort()),
                                             "--report", report_};
            argv.insert(argv.end(), extra.begin(), extra.end());
            peer_ = std::make_unique<testutil::ChildProcess>();
            ASSERT_TRUE(peer_->Start(argv, dir_ + "/peer.log"));
            const std::string ready = "ready " + std::to_string(peerPort_) + "\n";
            testutil::WaitFor(
                [&] {
                    return peer_->ReadLog().find(ready) != std::string::npos || !peer_->Running();
                },
                std::chrono::seconds(20));
            if (peer_->ReadLog().find(ready) != std::string::npos)
                return;
            peer_.reset(); // the port was taken meanwhile: try another
        }
        FAIL() << "the RTP peer did not start";
    }

    // The peer's whole verdict: its exit status, and in its report no malformed RTP packet
    // and no invalid RTCP compound of the session.
    Json Report() {
        if (!peer_)
            return Json();
        const int status = peer_->Wait(std::chrono::seconds(30));
        std::ifstream f(report_);
        std::stringstream ss;
        ss << f.rdbuf();
        Json j;
        EXPECT_TRUE(JsonReader(ss.str()).Parse(&j)) << peer_->ReadLog();
        EXPECT_EQ(status, 0) << peer_->ReadLog() << ss.str().substr(0, 4000);
        EXPECT_EQ(j["errors"].size(), 0u) << ss.str().substr(0, 4000);
        for (size_t i = 0; i < j["rtcp"].size(); i++)
            EXPECT_TRUE(j["rtcp"][i]["valid"].b) << "RTCP compound " << i;
        return j;
    }

    // Waits until the session has nothing left to play: the jitter buffer empty and every
    // output buffer back from the device, so the recording holds all that was played.
    bool WaitPlayedOut() {
        return testutil::WaitFor(
            [&] {
                sys_mutex_lock(s.m_sessionMutex);
                const bool empty = s.m_jitter.count == 0;
                sys_mutex_unlock(s.m_sessionMutex);
                sys_mutex_lock(s.m_outLock);
                bool done = true;
                for (const auto& h : s.m_outHdr)
                    done = done && (h.flags & platform::kWaveHdrDone) != 0;
                sys_mutex_unlock(s.m_outLock);
                return empty && done;
            },
            std::chrono::seconds(10));
    }

    CRtpAudioSession s;
    std::string dir_, report_;
    int peerPort_ = 0;
    std::unique_ptr<testutil::ChildProcess> peer_;
};

TEST_F(EndToEnd, SendsEachCodecAtTheFrameCadenceAndSaysBye) {
    setenv("ZEK_WAVE_IN", "tone:1000", 1);
    setenv("ZEK_WAVE_OUT", "null", 1);
    StartPeer({"--send", "none", "--duration", "30"});
    s.SetRemoteAddress("127.0.0.1", peerPort_);
    bool first = true;
    for (int pt : {PT_PCMA, PT_PCMU, PT_G729}) {
        s.SetCodec(pt);
        if (first) {
            ASSERT_EQ(s.OpenAudio(), 0);
            s.ResetJitterAndPlay();
            s.EnableSend();
            first = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    s.StopSession();
    Json r = Report();
    EXPECT_TRUE(r["bye"].b) << "a BYE reached the RTCP port";
    EXPECT_EQ(r["errors"].size(), 0u);
    // Only our stream: another process's packets may reach a reused port.
    Json rtp;
    rtp.kind = Json::Array;
    for (const auto& p : r["rtp"].arr)
        if (static_cast<uint32_t>(p["ssrc"].num) == s.GetLocalSSRC())
            rtp.arr.push_back(p);
    ASSERT_GT(rtp.size(), 60u);

    // One stream: sequence +1 and timestamp +160 per packet across the codec changes.
    std::map<int, std::vector<size_t>> byPt;
    for (size_t i = 0; i < rtp.size(); i++) {
        const Json& p = rtp[i];
        byPt[p["pt"].Int()].push_back(i);
        EXPECT_FALSE(p["m"].b);
        if (i == 0)
            continue;
        const Json& q = rtp[i - 1];
        EXPECT_EQ((p["seq"].Int() - q["seq"].Int() + 65536) % 65536, 1) << i;
        EXPECT_EQ(static_cast<uint32_t>(p["ts"].num - q["ts"].num), 160u) << i;
        EXPECT_EQ(p["ssrc"].num, q["ssrc"].num);
    }
    // The virtual microphone's clock paces the sender: no faster than a frame per 20 ms on
    // average (how close to 20 ms a loaded machine keeps it is no property of the code).
    const double mean = (rtp[rtp.size() - 1]["t"].num - rtp[0]["t"].num) / (rtp.size() - 1);
    EXPECT_GT(mean, 0.012);

    const std::map<int, size_t> sizes = {{8, 160}, {0, 160}, {18, 20}};
    ASSERT_EQ(byPt.size(), 3u);
    for (const auto& [pt, idx] : byPt) {
        SCOPED_TRACE(pt);
        EXPECT_GT(idx.size(), 20u);
        for (size_t i : idx)
            ASSERT_EQ(static_cast<size_t>(rtp[i]["len"].Int()), sizes.at(pt));
    }
    // The tone arrives decodable: G.711 decoded by the peer, G.729 by a decoder of our own.
    EXPECT_GT(r["tone_share"]["8"].num, 0.9);
    EXPECT_GT(r["tone_share"]["0"].num, 0.9);
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    std::vector<int16_t> pcm;
    for (size_t i : byPt[18]) {
        auto b = Unhex(rtp[i]["payload"].str);
        for (size_t k = 0; k + 10 <= b.size(); k += 10) {
            int16_t out[80];
            bcg729Decoder(dec, b.data() + k, 10, 0, 0, 0, out);
            pcm.insert(pcm.end(), out, out + 80);
        }
    }
    closeBcg729DecoderChannel(dec);
    ASSERT_GT(pcm.size(), 160u * 15);
    pcm.erase(pcm.begin(), pcm.begin() + 160 * 10); // the decoder's start-up
    EXPECT_GT(ToneShare(pcm, 1000), 0.7);

    // RTCP: reports with the CNAME, the last one carrying the BYE.
    const Json& rtcp = r["rtcp"];
    ASSERT_GT(rtcp.size(), 0u);
    EXPECT_TRUE(rtcp[rtcp.size() - 1]["bye"].b);
    EXPECT_EQ(rtcp[rtcp.size() - 1]["types"][0].Int(), 200) << "a sender's report";
    EXPECT_NE(rtcp[rtcp.size() - 1]["cname"].str.find('@'), std::string::npos);
}

TEST_F(EndToEnd, PeerToneComesOutOfTheSpeaker) {
    const std::string wav = dir_ + "/speaker.wav";
    setenv("ZEK_WAVE_IN", "silence", 1);
    setenv("ZEK_WAVE_OUT", wav.c_str(), 1);
    StartPeer({"--send", "tone", "--hz", "500", "--codec", "pcma", "--count", "50", "--delay-ms",
               "300", "--duration", "2.5"});
    s.SetRemoteAddress("127.0.0.1", peerPort_);
    ASSERT_EQ(s.OpenAudio(), 0);
    s.ResetJitterAndPlay();
    s.EnableSend();
    Json r = Report();
    EXPECT_EQ(r["sent"].Int(), 50);
    EXPECT_GT(r["rtp"].size(), 0u) << "our silence reached the peer too";
    // The device plays what it has queued; then closing it finishes the file.
    ASSERT_TRUE(WaitPlayedOut());
    s.CloseAudio();
    auto all = ReadWav(wav);
    std::vector<int16_t> heard;
    for (int16_t x : all)
        if (x != 0)
            heard.push_back(x);
    // A-law never decodes to 0, so every non-zero sample is a played one.
    EXPECT_GE(heard.size(), 45u * 160);
    EXPECT_LE(heard.size(), 50u * 160);
    EXPECT_GT(ToneShare(heard, 500), 0.9);
}

TEST_F(EndToEnd, ReorderingLossAndDuplicatesAcrossTheWrap) {
    const std::string wav = dir_ + "/speaker.wav";
    setenv("ZEK_WAVE_IN", "silence", 1);
    setenv("ZEK_WAVE_OUT", wav.c_str(), 1);
    // Frames 0..44 with 10 and 11 swapped, 20 twice and 30 lost; numbers wrap at frame 6.
    std::string order;
    for (int i = 0; i < 45; i++) {
        int f = i == 10 ? 11 : i == 11 ? 10 : i;
        if (f == 30)
            continue;
        order += std::to_string(f) + ",";
        if (f == 20)
            order += "20,";
    }
    StartPeer({"--send", "frames", "--order", order, "--first-seq", "65530", "--delay-ms", "300",
               "--duration", "2.5"});
    s.SetRemoteAddress("127.0.0.1", peerPort_);
    ASSERT_EQ(s.OpenAudio(), 0);
    s.ResetJitterAndPlay();
    Json r = Report();
    EXPECT_EQ(r["sent"].Int(), 45);
    ASSERT_TRUE(WaitPlayedOut());
    s.CloseAudio();

    // Runs of equal non-zero samples: one run per played frame, its value the frame's id.
    auto all = ReadWav(wav);
    struct Run {
        int id;
        size_t start, len;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i] == 0)
            continue;
        if (!runs.empty() && runs.back().id == all[i] && runs.back().start + runs.back().len == i)
            runs.back().len++;
        else
            runs.push_back({all[i], i, 1});
    }
    std::vector<int> ids;
    for (const auto& run : runs) {
        EXPECT_EQ(run.len, 160u) << "frame " << run.id;
        ids.push_back(run.id);
    }
    std::vector<int> expected;
    for (int i = 0; i < 45; i++)
        if (i != 30)
            expected.push_back(i + 1);
    EXPECT_EQ(ids, expected) << "in order, the duplicate dropped, the lost frame missing";
    // Where frame 30 is missing the speaker plays at least a frame of silence.
    for (size_t k = 1; k < runs.size(); k++)
        if (runs[k].id == 32) {
            EXPECT_GE(runs[k].start - (runs[k - 1].start + runs[k - 1].len), 160u);
        }
}

TEST_F(EndToEnd, TelephoneEventAsThePeerSeesIt) {
    setenv("ZEK_WAVE_IN", "tone:1000", 1);
    setenv("ZEK_WAVE_OUT", "null", 1);
    StartPeer({"--send", "none", "--duration", "30", "--event-pt", "101"});
    s.SetRemoteAddress("127.0.0.1", peerPort_);
    ASSERT_EQ(s.OpenAudio(), 0);
    s.ResetJitterAndPlay();
    s.EnableSend();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(s.StartTelephoneEvent('#', 101), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(s.EndTelephoneEvent(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.StopSession();
    Json r = Report();

    // Our stream only; the event's packets in order.
    std::vector<const Json*> ours, events;
    for (const auto& p : r["rtp"].arr) {
        if (static_cast<uint32_t>(p["ssrc"].num) != s.GetLocalSSRC())
            continue;
        ours.push_back(&p);
        if (p["pt"].Int() == 101)
            events.push_back(&p);
    }
    ASSERT_GE(events.size(), 7u) << "3 start, at least one continuation, 3 end";
    const size_t k = events.size() - 6;
    const double ts = (*events[0])["ts"].num;
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        const Json& e = (*events[i])["event"];
        EXPECT_EQ(e["key"].str, "#");
        EXPECT_EQ(e["volume"].Int(), 10);
        EXPECT_FALSE(e["reserved"].b);
        EXPECT_EQ((*events[i])["ts"].num, ts) << "one timestamp for the whole event";
        EXPECT_EQ((*events[i])["m"].b, i < 3);
        if (i < 3) {
            EXPECT_EQ(e["duration"].Int(), 0);
            EXPECT_FALSE(e["end"].b);
        } else if (i < 3 + k) {
            EXPECT_EQ(e["duration"].Int(), static_cast<int>(160 * (i - 2)));
            EXPECT_FALSE(e["end"].b);
        } else {
            EXPECT_EQ(e["duration"].Int(), static_cast<int>(160 * (k + 1)));
            EXPECT_TRUE(e["end"].b);
        }
    }
    // Audio around it: none during the event, and the first after it on the event's timestamp.
    size_t after = 0;
    for (size_t i = 0; i < ours.size(); i++)
        if (ours[i] == events.back())
            after = i + 1;
    ASSERT_LT(after, ours.size());
    EXPECT_EQ((*ours[after])["pt"].Int(), 8);
    EXPECT_EQ((*ours[after])["ts"].num, ts);
    for (size_t i = 0; i + 1 < ours.size(); i++)
        EXPECT_EQ(((*ours[i + 1])["seq"].Int() - (*ours[i])["seq"].Int() + 65536) % 65536, 1);
}

} // namespace
