// Call legs against sipp on loopback: each flow's reports checked in order against a table.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sipkit_test;

namespace {

using Trace = std::vector<std::string>;

// Sets the SDP of the next message the leg sends.
void SetSdp(RvSipCallLegHandle leg) {
    // The ASSERT_ macros return from this helper only: if a step fails, the test is marked failed
    // but the caller, such as Answer, still goes on to its next call.
    RvSipMsgHandle msg = nullptr;
    ASSERT_EQ(RvSipCallLegGetOutboundMsg(leg, &msg), RV_OK);
    ASSERT_EQ(RvSipMsgSetContentTypeHeader(msg, "application/sdp"), RV_OK);
    ASSERT_EQ(RvSipMsgSetBody(msg, kCallSdp), RV_OK);
}

// The SDP text of the leg's last received message; empty when none.
std::string ReceivedBody(RvSipCallLegHandle leg) {
    RvSipMsgHandle msg = nullptr;
    if (RvSipCallLegGetReceivedMsg(leg, &msg) != RV_OK) {
        return {};
    }
    RvSipBodyHandle body = RvSipMsgGetBodyObject(msg);
    // Bodies are read into a fixed buffer, with one byte less than its size offered to the getter.
    // The string is cut by the returned length, not by a terminator. Any failure gives an empty
    // string, so callers that search the text for a marker just don't find it.
    char buf[600];
    RvUint len = 0;
    if (body == nullptr || RvSipBodyGetBodyStr(body, buf, sizeof buf - 1, &len) != RV_OK) {
        return {};
    }
    return std::string(buf, len);
}

// Answers an offered call as the SIP wrapper does: 100, 180, then 200 with the SDP.
void Answer(RvSipCallLegHandle leg) {
    EXPECT_EQ(RvSipCallLegProvisionalResponse(leg, 100), RV_OK);
    EXPECT_EQ(RvSipCallLegProvisionalResponse(leg, 180), RV_OK);
    // The SDP has to be set after the two provisional responses and right before the accept,
    // because it goes into the next message the leg sends, and that must be the 200.
    SetSdp(leg);
    EXPECT_EQ(RvSipCallLegAccept(leg), RV_OK);
}

// The tag of a leg's From (true) or To header.
std::string TagOf(RvSipCallLegHandle leg, bool from) {
    RvSipPartyHeaderHandle h = nullptr;
    if ((from ? RvSipCallLegGetFromHeader(leg, &h) : RvSipCallLegGetToHeader(leg, &h)) != RV_OK) {
        return {};
    }
    char buf[128] = {};
    RvUint len = 0;
    // The buffer starts zeroed and is read as a C string. A missing header or tag gives an empty
    // string, which ReplacesFor would put into its value as an empty tag.
    return RvSipPartyHeaderGetTag(h, buf, sizeof buf, &len) == RV_OK ? buf : "";
}

// The Call-ID of the leg's dialog, or an empty string when the leg does not give one. Unlike the
// tag getter, this call takes the buffer size before the buffer and a signed length.
std::string CallIdOf(RvSipCallLegHandle leg) {
    char buf[256] = {};
    RvInt32 len = 0;
    return RvSipCallLegGetCallId(leg, sizeof buf, buf, &len) == RV_OK ? buf : "";
}

// The Replaces value that names the leg's dialog from this side (to-tag ours, from-tag the
// peer's).
std::string ReplacesFor(RvSipCallLegHandle leg) {
    RvSipCallLegDirection dir = RVSIP_CALL_LEG_DIRECTION_OUTGOING;
    RvSipCallLegGetDirection(leg, &dir);
    bool out = dir == RVSIP_CALL_LEG_DIRECTION_OUTGOING;
    // From holds the tag of the side that placed the call, so the direction decides which header
    // has ours. For a call we placed with From tag a and To tag b, out is true and the result is
    // "id;to-tag=a;from-tag=b". For a call offered to us with the same headers it is
    // "id;to-tag=b;from-tag=a".
    return CallIdOf(leg) + ";to-tag=" + TagOf(leg, out) + ";from-tag=" + TagOf(leg, !out);
}

// The value of an event is a plain int whose meaning depends on the event's type (a leg state, a
// modify state, a status code), so a test on the value alone could match an event of another kind.
bool Is(const CallEvent& e, CallEvent::Type t, int v) {
    return e.type == t && e.value == v;
}

// Fixture for the flows: one kit and one sipp process. A test sets kit.onCall before Start(), so
// that the handler is in place for the first report, then runs a scenario with RunCaller or
// CallSipp, and finally compares Ended() with the expected trace. A test that needs a second sipp
// makes its own ChildProcess.
class CallFlow : public ::testing::Test {
  protected:
    void TearDown() override {
        kit.Stop();
        // Checked after each test of the fixture, on top of its own trace: every report must carry
        // the harness's SIP thread flag and none may be flagged as nested in another. Stopping the
        // kit first brings the reports made up to the stop into the check.
        for (const auto& e : kit.CallEvents()) {
            EXPECT_TRUE(e.onSipThread) << e.Text();
            EXPECT_FALSE(e.nested) << e.Text();
        }
    }

    void Start() { ASSERT_TRUE(kit.Start()); }

    // sipp calls the kit with the scenario and ends; its verdict must be success.
    void RunCaller(const std::string& scenario, const std::vector<std::string>& extra = {}) {
        // Blocks until sipp has exited. A failed start returns from this helper only, which is why
        // the tests wrap the call in ASSERT_NO_FATAL_FAILURE. The kit's last reports may still be
        // on their way when this returns, so traces are read through Ended().
        int port = testutil::FreeUdpPort();
        ASSERT_TRUE(StartSipp(sipp, "callleg/" + scenario, port,
                              "127.0.0.1:" + std::to_string(kit.Port()), extra))
            << sipp.ReadLog();
        Finish(sipp);
    }

    // sipp waits for the kit's call; `port` is where it listens.
    void StartCallee(testutil::ChildProcess& p, const std::string& scenario, int& port,
                     const std::vector<std::string>& extra = {}) {
        // The port is an out parameter because a function that uses ASSERT_ has to return void.
        // This one does not wait for sipp to end: the caller places the call to the port and then
        // calls Finish on the same process.
        port = testutil::FreeUdpPort();
        ASSERT_TRUE(StartSipp(p, "callleg/" + scenario, port, "", extra)) << p.ReadLog();
    }

    // The kit calls sipp, which runs the scenario to its end; the calling leg.
    RvSipCallLegHandle CallSipp(const std::string& scenario, const std::string& user = "callee") {
        int port = 0;
        StartCallee(sipp, scenario, port);
        RvSipCallLegHandle leg = nullptr;
        // EXPECT and not ASSERT, since this function returns a value. The leg returned may not
        // have terminated yet when sipp exits, so its trace is read with Ended().
        EXPECT_EQ(kit.Call(user, port, &leg), RV_OK);
        Finish(sipp);
        return leg;
    }

    void Finish(testutil::ChildProcess& p) {
        std::string log;
        // Exit code 0 is sipp's verdict that the messages it saw matched its scenario. The log is
        // printed only when the check fails.
        EXPECT_EQ(FinishSipp(p, &log), 0) << log;
    }

    // The reports of the leg once it has ended.
    Trace Ended(RvSipCallLegHandle leg) {
        // A leg that never terminates fails the test here, yet its trace is still returned, so the
        // comparison in the caller also shows where the flow stopped. The trace is looked up by
        // the handle's value and can be read after the leg itself is gone.
        EXPECT_TRUE(kit.WaitState(leg, RVSIP_CALL_LEG_STATE_TERMINATED)) << Join(kit.Trace(leg));
        return kit.Trace(leg);
    }

    static std::string Join(const Trace& t) {
        std::string out;
        for (const auto& s : t) {
            out += s + "; ";
        }
        return out;
    }

    KitHarness kit;
    testutil::ChildProcess sipp;
};

TEST_F(CallFlow, OutgoingCallAnsweredThenHungUpByThePeer) {
    Start();
    RvSipCallLegHandle leg = CallSipp("answer.xml");
    // Proceeding is reported once, at the first provisional response: the 180 and 183 that follow
    // the 100 add only their message entries. A BYE from the peer leads straight to Disconnected,
    // with no Disconnecting in between.
    EXPECT_EQ(Ended(leg), (Trace{"state Inviting", "msg 100", "state Proceeding", "msg 180",
                                 "msg 183", "msg 200", "state Connected", "msg BYE",
                                 "state Disconnected", "state Terminated"}));
}

TEST_F(CallFlow, OutgoingCallHungUpByUs) {
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_CONNECTED)) {
            EXPECT_EQ(RvSipCallLegDisconnect(e.leg), RV_OK);
        }
    };
    Start();
    RvSipCallLegHandle leg = CallSipp("answer_hungup.xml");
    // Hanging up ourselves adds Disconnecting, the time between our BYE and its answer. The first
    // 200 in the trace answers the INVITE, the second the BYE.
    EXPECT_EQ(Ended(leg), (Trace{"state Inviting", "msg 100", "state Proceeding", "msg 180",
                                 "msg 183", "msg 200", "state Connected", "state Disconnecting",
                                 "msg 200", "state Disconnected", "state Terminated"}));
}

TEST_F(CallFlow, IncomingCallAnswered) {
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            Answer(e.leg);
        }
    };
    Start();
    ASSERT_NO_FATAL_FAILURE(RunCaller("call_answered.xml"));
    RvSipCallLegHandle leg = kit.LegWith(RVSIP_CALL_LEG_STATE_OFFERING);
    // Messages appear in the trace when they are received, so the 100, 180 and 200 sent by Answer
    // have no "msg" entries. Accepted marks the 200 as sent, and Connected follows only when the
    // ACK has arrived.
    EXPECT_EQ(Ended(leg),
              (Trace{"msg INVITE", "state Offering", "state Accepted", "msg ACK", "state Connected",
                     "msg BYE", "state Disconnected", "state Terminated"}));
    RvSipCallLegDirection dir = RVSIP_CALL_LEG_DIRECTION_OUTGOING;
    // Ended and freed: its handle is refused.
    EXPECT_EQ(RvSipCallLegGetDirection(leg, &dir), RV_ERROR_INVALID_HANDLE);
}

TEST_F(CallFlow, IncomingCallRejectedWith486) {
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 100), RV_OK);
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 180), RV_OK);
            // A success code cannot reject a call. The refused attempt must leave the offer as it
            // was, which the 486 on the next line proves by being accepted.
            EXPECT_EQ(RvSipCallLegReject(e.leg, 200), RV_ERROR_BADPARAM);
            EXPECT_EQ(RvSipCallLegReject(e.leg, 486), RV_OK);
        }
    };
    Start();
    ASSERT_NO_FATAL_FAILURE(RunCaller("call_rejected.xml"));
    RvSipCallLegHandle leg = kit.LegWith(RVSIP_CALL_LEG_STATE_OFFERING);
    // There is no "msg ACK" here: the ACK of a non-2xx answer belongs to the INVITE transaction
    // and is not reported for the leg, unlike the ACK of a 200.
    EXPECT_EQ(Ended(leg),
              (Trace{"msg INVITE", "state Offering", "state Disconnected", "state Terminated"}));
}

TEST_F(CallFlow, OfferedCallCancelledByThePeer) {
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            // The handler stops at 180 and gives no final answer, so the INVITE is still pending
            // when the peer's CANCEL comes.
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 100), RV_OK);
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 180), RV_OK);
        }
    };
    Start();
    ASSERT_NO_FATAL_FAILURE(RunCaller("call_cancelled.xml"));
    RvSipCallLegHandle leg = kit.LegWith(RVSIP_CALL_LEG_STATE_OFFERING);
    EXPECT_EQ(Ended(leg), (Trace{"msg INVITE", "state Offering", "msg CANCEL", "state Disconnected",
                                 "state Terminated"}));
}

// Our CANCEL of a ringing call: 487, ACKed by the kit; and a 2xx that crosses the CANCEL: the
// kit ACKs it and hangs up with BYE.
TEST_F(CallFlow, RingingCallCancelledByUs) {
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        // The hang-up is made from within the report of the 180 message, before the leg has
        // reported Proceeding. The trace still has Proceeding ahead of Cancelling, so the state
        // change caused by the 180 is reported before the one caused by the call made here.
        if (e.type == CallEvent::Msg && e.value == 180) {
            EXPECT_EQ(RvSipCallLegDisconnect(e.leg), RV_OK);
            // Once the cancel is under way a second hang-up is refused, and it must not add
            // anything to the trace.
            EXPECT_EQ(RvSipCallLegDisconnect(e.leg), RV_ERROR_ILLEGAL_ACTION);
        }
    };
    Start();
    RvSipCallLegHandle leg = CallSipp("cancelled_by_us.xml");
    EXPECT_EQ(Ended(leg),
              (Trace{"state Inviting", "msg 180", "state Proceeding", "state Cancelling", "msg 487",
                     "state Disconnected", "state Terminated"}));
}

TEST_F(CallFlow, AnswerThatCrossesOurCancelIsHungUp) {
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (e.type == CallEvent::Msg && e.value == 180) {
            EXPECT_EQ(RvSipCallLegDisconnect(e.leg), RV_OK);
        }
    };
    Start();
    RvSipCallLegHandle leg = CallSipp("cancel_crossed.xml");
    // The first 200 is the INVITE's answer that crossed the CANCEL, the second answers our BYE.
    // The leg therefore goes from Cancelling to Disconnecting, where a 487 would have taken it
    // straight to Disconnected.
    EXPECT_EQ(Ended(leg),
              (Trace{"state Inviting", "msg 180", "state Proceeding", "state Cancelling", "msg 200",
                     "state Disconnecting", "msg 200", "state Disconnected", "state Terminated"}));
}

// The peer's requests inside the call: re-INVITEs (answered 200, then refused 488), INFO and
// UPDATE taken by the application, OPTIONS left to the kit.
TEST_F(CallFlow, RequestsFromThePeerInsideTheCall) {
    int reinvites = 0;
    kit.onCall = [&reinvites](KitHarness& k, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            Answer(e.leg);
        } else if (Is(e, CallEvent::Modify, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RCVD)) {
            // The note records what the leg's received message held at the time of the report:
            // "hold" when the peer's SDP says sendonly. Both re-INVITEs are expected to, as the
            // notes checked at the end show.
            k.Note("reinvite " +
                   std::string(ReceivedBody(e.leg).find("sendonly") != std::string::npos ? "hold"
                                                                                         : "?"));
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 100), RV_OK);
            // Counts the re-INVITEs to tell the two apart: the first is accepted with a new SDP,
            // the second refused with 488.
            if (++reinvites == 1) {
                SetSdp(e.leg);
                EXPECT_EQ(RvSipCallLegAccept(e.leg), RV_OK);
            } else {
                EXPECT_EQ(RvSipCallLegReject(e.leg, 488), RV_OK);
            }
        } else if (e.type == CallEvent::TranscCreated) {
            // Tells the harness whether the application takes the new transaction. It is assigned
            // for each one and not only set, so that the OPTIONS after the UPDATE turns it back to
            // false and is answered without the handler.
            k.takeTransc = e.method == "INFO" || e.method == "UPDATE";
        } else if (Is(e, CallEvent::TranscState,
                      RVSIP_CALL_LEG_TRANSC_STATE_SERVER_GEN_REQUEST_RCVD)) {
            RvSipMsgHandle m = nullptr;
            ASSERT_EQ(RvSipTransactionGetReceivedMsg(e.transc, &m), RV_OK);
            char body[200];
            RvUint len = 0;
            RvSipBodyGetBodyStr(RvSipMsgGetBodyObject(m), body, sizeof body, &len);
            // The leg's last received message is the request too (the UPDATE's SDP).
            k.Note("request " + std::string(body, len).substr(0, 8) + " " +
                   (ReceivedBody(e.leg).find("6010") != std::string::npos ? "update-sdp" : "-"));
            EXPECT_EQ(RvSipTransactionRespond(e.transc, 200, nullptr), RV_OK);
        }
    };
    Start();
    ASSERT_NO_FATAL_FAILURE(RunCaller("peer_requests.xml"));
    RvSipCallLegHandle leg = kit.LegWith(RVSIP_CALL_LEG_STATE_OFFERING);
    // The accepted re-INVITE passes through ResponseSent and is Idle again only after its ACK. The
    // refused one goes from ReInviteRcvd to Idle directly, with no ACK reported. INFO and UPDATE
    // have a RequestRcvd entry because the application took them; OPTIONS goes from created to
    // FinalResponseSent.
    EXPECT_EQ(Ended(leg), (Trace{"msg INVITE",
                                 "state Offering",
                                 "state Accepted",
                                 "msg ACK",
                                 "state Connected",
                                 "msg INVITE",
                                 "modify ReInviteRcvd",
                                 "modify ResponseSent",
                                 "msg ACK",
                                 "modify Idle",
                                 "msg INVITE",
                                 "modify ReInviteRcvd",
                                 "modify Idle",
                                 "msg INFO",
                                 "transc created INFO",
                                 "transc RequestRcvd",
                                 "transc FinalResponseSent",
                                 "transc Terminated",
                                 "msg UPDATE",
                                 "transc created UPDATE",
                                 "transc RequestRcvd",
                                 "transc FinalResponseSent",
                                 "transc Terminated",
                                 "msg OPTIONS",
                                 "transc created OPTIONS",
                                 "transc FinalResponseSent",
                                 "transc Terminated",
                                 "msg BYE",
                                 "state Disconnected",
                                 "state Terminated"}));
    // Each request note holds the first eight characters of the body: "signal=5" for the INFO, and
    // "v=0", CR LF and "o=-" (3 + 2 + 3) for the UPDATE. Only the UPDATE's SDP contains 6010, so
    // the INFO ends in "-".
    EXPECT_EQ(kit.Notes(),
              (std::vector<std::string>{"reinvite hold", "reinvite hold", "request signal=5 -",
                                        "request v=0\r\no=- update-sdp"}));
}

TEST_F(CallFlow, ChallengedInviteIsSentAgainWithCredentials) {
    Start();
    RvSipCallLegHandle leg = CallSipp("challenge.xml");
    // No handler is set, so the second Inviting comes without any act of the application. Both
    // attempts belong to the same leg and show up in one trace.
    EXPECT_EQ(Ended(leg), (Trace{"state Inviting", "msg 401", "state Unauthenticated",
                                 "state Inviting", "msg 200", "state Connected", "msg BYE",
                                 "state Disconnected", "state Terminated"}));
}

// One answer per challenge: a second challenge ends the call, its code stored first.
TEST_F(CallFlow, RepeatedChallengeEndsTheCall) {
    Start();
    RvSipCallLegHandle leg = CallSipp("challenge_twice.xml");
    // The second 401 gets its message entry but no second Unauthenticated: the leg goes directly
    // to Disconnected.
    EXPECT_EQ(Ended(leg),
              (Trace{"state Inviting", "msg 401", "state Unauthenticated", "state Inviting",
                     "msg 401", "state Disconnected", "state Terminated"}));
}

// A redirect is reported with its first Contact as the remote contact and not followed.
TEST_F(CallFlow, RedirectIsReadThroughTheRemoteContact) {
    kit.onCall = [](KitHarness& k, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_REDIRECTED)) {
            RvSipAddressHandle a = nullptr;
            // The contact is read inside the Redirected report, while the leg still exists. It
            // goes on to Terminated by itself, and its handle is of no use after that.
            ASSERT_EQ(RvSipCallLegGetRemoteContactAddress(e.leg, &a), RV_OK);
            char user[18] = {};
            RvUint len = 0;
            ASSERT_EQ(RvSipAddrUrlGetUser(a, user, sizeof user, &len), RV_OK);
            k.Note(user);
        }
    };
    Start();
    RvSipCallLegHandle leg = CallSipp("redirect.xml", "CONF");
    EXPECT_EQ(Ended(leg), (Trace{"state Inviting", "msg 302", "state Redirected",
                                 "state Disconnected", "state Terminated"}));
    // The user part comes from the Contact of the 302, not from the user that was called, which
    // was "CONF".
    EXPECT_EQ(kit.Notes(), (std::vector<std::string>{"conf77"}));
}

// Our requests inside the call: re-INVITE accepted, re-INVITE refused, INFO, and a re-INVITE
// that crosses the peer's (491 for the peer's, ours then answered).
TEST_F(CallFlow, RequestsToThePeerInsideTheCall) {
    // Advanced by each report that ends the previous exchange. Connected makes it 1 (re-INVITE),
    // the Idle after that 2 (re-INVITE, refused), the next Idle 3 (INFO), the end of the INFO
    // transaction 4 (the crossing re-INVITE), and the last Idle 5, for which nothing is sent, so
    // the peer can hang up.
    int step = 0;
    kit.onCall = [&step](KitHarness&, const CallEvent& e) {
        // These three reports mean that nothing of ours is pending on the leg. Acting on an
        // earlier one, such as ResponseRcvd, would start a request before the modify is back to
        // Idle.
        bool next = Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_CONNECTED) ||
                    Is(e, CallEvent::Modify, RVSIP_CALL_LEG_MODIFY_STATE_IDLE) ||
                    Is(e, CallEvent::TranscState, RVSIP_CALL_LEG_TRANSC_STATE_TERMINATED);
        if (!next) {
            return;
        }
        ++step;
        if (step == 1 || step == 2 || step == 4) {
            SetSdp(e.leg);
            EXPECT_EQ(RvSipCallLegModify(e.leg), RV_OK);
            EXPECT_EQ(RvSipCallLegModify(e.leg), RV_ERROR_ILLEGAL_ACTION); // one at a time
        } else if (step == 3) {
            // The transaction is created first and its outbound message filled in before the
            // request is sent, because the content type and body have to be in the message by
            // then. The method is given only at the send.
            RvSipTranscHandle t = nullptr;
            RvSipMsgHandle m = nullptr;
            ASSERT_EQ(RvSipCallLegTranscCreate(e.leg, nullptr, &t), RV_OK);
            ASSERT_EQ(RvSipTransactionGetOutboundMsg(t, &m), RV_OK);
            ASSERT_EQ(RvSipMsgSetContentTypeHeader(m, "application/dtmf-relay"), RV_OK);
            ASSERT_EQ(RvSipMsgSetBody(m, "signal=7\r\nduration=250"), RV_OK);
            ASSERT_EQ(RvSipCallLegTranscRequest(e.leg, "INFO", t), RV_OK);
        }
    };
    Start();
    RvSipCallLegHandle leg = CallSipp("our_requests.xml");
    // The peer's crossing re-INVITE leaves no entry: there is no "msg INVITE" and no ReInviteRcvd,
    // since the 491 is given without the application. Our own re-INVITE at that point runs through
    // the same four entries as the first.
    EXPECT_EQ(Ended(leg), (Trace{"state Inviting",
                                 "msg 180",
                                 "state Proceeding",
                                 "msg 200",
                                 "state Connected",
                                 "modify ReInviteSent",
                                 "msg 200",
                                 "modify ResponseRcvd",
                                 "modify Idle",
                                 "modify ReInviteSent",
                                 "msg 488",
                                 "modify ResponseRcvd",
                                 "modify Idle",
                                 "transc RequestSent",
                                 "msg 200",
                                 "transc FinalResponseRcvd",
                                 "transc Terminated",
                                 "modify ReInviteSent",
                                 "msg 200",
                                 "modify ResponseRcvd",
                                 "modify Idle",
                                 "msg BYE",
                                 "state Disconnected",
                                 "state Terminated"}));
    // The reasons of the two final responses: accepted, then a request failure.
    std::vector<int> reasons;
    for (const auto& e : kit.CallEvents()) {
        if (Is(e, CallEvent::Modify, RVSIP_CALL_LEG_MODIFY_STATE_REINVITE_RESPONSE_RCVD)) {
            reasons.push_back(e.reason);
        }
    }
    // One entry for each re-INVITE of ours, in order: 200, 488, 200. The INFO's 200 is not among
    // them because it is reported as a transaction, not as a modify.
    EXPECT_EQ(reasons, (std::vector<int>{RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED,
                                         RVSIP_CALL_LEG_REASON_REQUEST_FAILURE,
                                         RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED}));
}

// REFER sent, blind and with Replaces (escaped into the Refer-To URI); the referrer's NOTIFYs
// are answered by the kit and reported with their status code.
TEST_F(CallFlow, ReferSentBlindAndWithReplaces) {
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_CONNECTED)) {
            EXPECT_EQ(RvSipCallLegReferStr(e.leg, "Refer-To: <sip:2002@127.0.0.1:5060>", nullptr,
                                           nullptr),
                      RV_OK);
        } else if (e.type == CallEvent::ReferNotify && e.code == 200) {
            // Sent only when a NOTIFY reports 200, so the NOTIFY with 100 does not trigger it.
            // This second REFER is refused with 603 and brings no NOTIFY, which keeps the branch
            // from running again.
            EXPECT_EQ(RvSipCallLegReferStr(e.leg, "Refer-To: <sip:2003@127.0.0.1:5060>", nullptr,
                                           "REPLACES: abc@host;to-tag=t1;from-tag=f2"),
                      RV_OK);
        }
    };
    Start();
    RvSipCallLegHandle leg = CallSipp("refer_target.xml");
    // Refer Idle comes with the answer to the REFER itself, not with the end of the transfer: the
    // NOTIFYs for the first REFER arrive when the leg is already Idle.
    EXPECT_EQ(Ended(leg),
              (Trace{"state Inviting", "msg 180", "state Proceeding", "msg 200", "state Connected",
                     "refer Sent", "msg 202", "refer Idle", "msg NOTIFY", "notify Received 100",
                     "msg NOTIFY", "notify Received 200", "refer Sent", "msg 603", "refer Idle",
                     "msg BYE", "state Disconnected", "state Terminated"}));
    std::vector<int> reasons;
    for (const auto& e : kit.CallEvents()) {
        if (Is(e, CallEvent::Refer, RVSIP_CALL_LEG_REFER_STATE_REFER_IDLE)) {
            reasons.push_back(e.reason);
        }
        // The CSeq ties a NOTIFY to the REFER it reports on. Both NOTIFYs belong to the first
        // REFER, so they carry the same number.
        if (e.type == CallEvent::ReferNotify) {
            EXPECT_EQ(e.cseq, 2); // the REFER's CSeq
        }
    }
    // The reason follows the class of the answer: 202 counts as accepted, 603 as a global failure.
    EXPECT_EQ(reasons, (std::vector<int>{RVSIP_CALL_LEG_REASON_REMOTE_ACCEPTED,
                                         RVSIP_CALL_LEG_REASON_GLOBAL_FAILURE}));
}

// A REFER received: 202, a new call to the Refer-To target carrying its Replaces, and NOTIFYs
// with message/sipfrag for the new call's final response (provisional ones are refused).
TEST_F(CallFlow, ReferReceivedMakesANewCallAndNotifiesTheReferrer) {
    RvSipCallLegHandle newLeg = nullptr;
    kit.onCall = [&newLeg](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            Answer(e.leg);
        } else if (Is(e, CallEvent::Refer, RVSIP_CALL_LEG_REFER_STATE_REFER_RCVD)) {
            EXPECT_EQ(e.reason, RVSIP_CALL_LEG_REASON_REMOTE_REFER_REPLACES);
            // Accepting the REFER only creates the new leg. The From header and the SDP have to be
            // set on it before RvSipCallLegConnect, as they go into the INVITE sent to the target.
            ASSERT_EQ(RvSipCallLegReferAccept(e.leg, nullptr, &newLeg), RV_OK);
            RvSipPartyHeaderHandle from = nullptr;
            ASSERT_EQ(RvSipCallLegGetNewPartyHeaderHandle(newLeg, &from), RV_OK);
            ASSERT_EQ(RvSipPartyHeaderParse(from, RV_FALSE, "From: \"1001\"<sip:1001@127.0.0.1>"),
                      RV_OK);
            ASSERT_EQ(RvSipCallLegSetFromHeader(newLeg, from), RV_OK);
            SetSdp(newLeg);
            ASSERT_EQ(RvSipCallLegConnect(newLeg), RV_OK);
        } else if (Is(e, CallEvent::ReferNotify, RVSIP_CALL_LEG_REFER_NOTIFY_READY)) {
            // Called for each response the new call reports. For the 180 the kit must refuse with
            // RV_ERROR_BADPARAM and for the 200 accept. The CSeq handed in is the one from the
            // report, so that the NOTIFY names the right REFER.
            RvStatus rv = RvSipCallLegReferNotify(e.leg, static_cast<RvInt16>(e.code), e.cseq);
            EXPECT_EQ(rv, e.code < 200 ? RV_ERROR_BADPARAM : RV_OK) << e.code;
        }
    };
    Start();
    // The target has to be listening before the referrer starts, because the referrer's REFER
    // carries the target's port and the kit calls it at once.
    testutil::ChildProcess target;
    int targetPort = 0;
    ASSERT_NO_FATAL_FAILURE(StartCallee(target, "refer_to.xml", targetPort));
    ASSERT_NO_FATAL_FAILURE(
        RunCaller("refer_from.xml", {"-set", "target_port", std::to_string(targetPort)}));
    Finish(target);
    // The answers to our NOTIFYs come from the referrer, the new call's responses from the
    // target: the two interleave as they come; each stream keeps its order.
    RvSipCallLegHandle old = kit.LegWith(RVSIP_CALL_LEG_STATE_OFFERING);
    Trace answers;
    Trace rest;
    // Entries for answers to our NOTIFYs go to one list and everything else to the other, each in
    // its original order. Comparing the two lists separately keeps the test independent of how the
    // two peers' messages interleave.
    for (const auto& x : Ended(old)) {
        (x == "msg 200" || x == "notify ResponseRcvd 200" ? answers : rest).push_back(x);
    }
    EXPECT_EQ(rest, (Trace{"msg INVITE", "state Offering", "state Accepted", "msg ACK",
                           "state Connected", "msg REFER", "refer Received", "refer Idle",
                           "notify Ready 180", "notify Ready 200", "notify Sent 200", "msg BYE",
                           "state Disconnected", "state Terminated"}));
    // Two NOTIFYs are answered, though the handler had only one accepted, the "notify Sent 200"
    // above. The other goes out without any act of the handler.
    EXPECT_EQ(answers,
              (Trace{"msg 200", "notify ResponseRcvd 200", "msg 200", "notify ResponseRcvd 200"}));
    EXPECT_EQ(Ended(newLeg),
              (Trace{"state Inviting", "msg 180", "state Proceeding", "msg 200", "state Connected",
                     "msg BYE", "state Disconnected", "state Terminated"}));
}

// A REFER the application leaves unanswered gets 403 from the kit; one it rejects, its code.
TEST_F(CallFlow, ReferReceivedLeftUnansweredOrRejected) {
    // Counts REFERs only, as the increment comes after the state check. The first falls through
    // with no answer from the handler; the second is rejected.
    int refers = 0;
    kit.onCall = [&refers](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            Answer(e.leg);
        } else if (Is(e, CallEvent::Refer, RVSIP_CALL_LEG_REFER_STATE_REFER_RCVD) &&
                   ++refers == 2) {
            // As with a call, a success code is no valid rejection, and the REFER stays open for
            // the 603 that follows.
            EXPECT_EQ(RvSipCallLegReferReject(e.leg, 200), RV_ERROR_BADPARAM);
            EXPECT_EQ(RvSipCallLegReferReject(e.leg, 603), RV_OK);
            RvSipCallLegHandle none = nullptr;
            // The REFER has had its answer by now, so accepting it is refused and no new leg is
            // made.
            EXPECT_EQ(RvSipCallLegReferAccept(e.leg, nullptr, &none), RV_ERROR_ILLEGAL_ACTION);
        }
    };
    Start();
    ASSERT_NO_FATAL_FAILURE(RunCaller("refer_refused.xml"));
    RvSipCallLegHandle leg = kit.LegWith(RVSIP_CALL_LEG_STATE_OFFERING);
    // Both REFERs leave the same two entries, Received and Idle. The trace does not tell the 403
    // from the 603; the codes are on the wire only, where sipp sees them.
    EXPECT_EQ(Ended(leg),
              (Trace{"msg INVITE", "state Offering", "state Accepted", "msg ACK", "state Connected",
                     "msg REFER", "refer Received", "refer Idle", "msg REFER", "refer Received",
                     "refer Idle", "msg BYE", "state Disconnected", "state Terminated"}));
}

// An INVITE with Replaces is offered with reason 28 and finds the call it names: a confirmed
// call we placed, a call still ringing here; a Replaces that names no call finds none.
struct ReplacesCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* replacedScenario; // the call to be replaced; null: none
    bool replacedIsOurs;          // placed by the kit (sipp answers) or offered to it
    const char* replacerScenario;
    // The expected outcome: true when the handler should be given the named call and answer, false
    // when it should find none and refuse with 481.
    bool matched;
};

class ReplacesFlow : public CallFlow, public ::testing::WithParamInterface<ReplacesCase> {};

TEST_P(ReplacesFlow, MatchesTheNamedDialog) {
    const ReplacesCase& c = GetParam();
    kit.onCall = [](KitHarness& k, const CallEvent& e) {
        if (!Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            return;
        }
        if (e.reason != RVSIP_CALL_LEG_REASON_REMOTE_INVITING_REPLACES) {
            // This is the call to be replaced when it was offered to the kit. Without a final
            // answer it stays an early dialog until the INVITE with Replaces arrives.
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 180), RV_OK); // left ringing
            return;
        }
        RvSipCallLegReplacesReason reason = RVSIP_CALL_LEG_REPLACES_REASON_UNDEFINED;
        RvSipCallLegHandle matched = nullptr;
        ASSERT_EQ(RvSipCallLegReplacesGetMatchedCall(e.leg, &reason, &matched), RV_OK);
        k.Note(matched != nullptr ? "matched" : "none");
        if (matched == nullptr) {
            EXPECT_EQ(reason, RVSIP_CALL_LEG_REPLACES_REASON_DIALOG_NOT_FOUND);
            EXPECT_EQ(RvSipCallLegReject(e.leg, 481), RV_OK);
            return;
        }
        EXPECT_EQ(reason, RVSIP_CALL_LEG_REPLACES_REASON_DIALOG_FOUND);
        // The new call is answered before the old one is hung up. The same RvSipCallLegDisconnect
        // ends the old call whether it is confirmed or still ringing.
        Answer(e.leg);
        EXPECT_EQ(RvSipCallLegDisconnect(matched), RV_OK);
    };
    Start();
    testutil::ChildProcess replaced;
    RvSipCallLegHandle old = nullptr;
    if (c.replacedScenario != nullptr && c.replacedIsOurs) {
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartCallee(replaced, c.replacedScenario, port));
        ASSERT_EQ(kit.Call("callee", port, &old), RV_OK);
        // The peer's tag is known only once it has answered, and ReplacesFor needs both tags.
        ASSERT_TRUE(kit.WaitState(old, RVSIP_CALL_LEG_STATE_CONNECTED));
    } else if (c.replacedScenario != nullptr) {
        int port = testutil::FreeUdpPort();
        // RunCaller would not do here: it waits for sipp to end, and this call ends only when the
        // replacer, started further down, has taken its place.
        ASSERT_TRUE(StartSipp(replaced, std::string("callleg/") + c.replacedScenario, port,
                              "127.0.0.1:" + std::to_string(kit.Port())));
        ASSERT_TRUE(kit.WaitCall([](const CallEvent& e) {
            return Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING);
        }));
        old = kit.LegWith(RVSIP_CALL_LEG_STATE_OFFERING);
    }
    // Without a call to replace, the value is well formed but names a dialog that does not exist,
    // so the lookup itself is tested and not the parsing.
    std::string replaces = old != nullptr ? ReplacesFor(old) : "none;to-tag=x;from-tag=y";
    ASSERT_NO_FATAL_FAILURE(RunCaller(c.replacerScenario, {"-set", "replaces", replaces}));
    if (old != nullptr) {
        // The replaced sipp ends only after the handler has hung up its call, so it is waited for
        // after the replacer has run.
        Finish(replaced);
        EXPECT_TRUE(kit.WaitState(old, RVSIP_CALL_LEG_STATE_TERMINATED));
    }
    EXPECT_EQ(kit.Notes(), (std::vector<std::string>{c.matched ? "matched" : "none"}));
    auto offered = kit.CallEvents();
    // The leg is found by its reason, since in the ringing case the replaced call has an Offering
    // event too. The iterator points into the local copy of the events, which has to live until
    // the leg has been read from it.
    auto it = std::find_if(offered.begin(), offered.end(), [](const CallEvent& e) {
        return e.reason == RVSIP_CALL_LEG_REASON_REMOTE_INVITING_REPLACES;
    });
    ASSERT_NE(it, offered.end());
    Trace want =
        c.matched
            ? Trace{"msg INVITE",      "state Offering", "state Accepted",     "msg ACK",
                    "state Connected", "msg BYE",        "state Disconnected", "state Terminated"}
            : Trace{"msg INVITE", "state Offering", "state Disconnected", "state Terminated"};
    EXPECT_EQ(Ended(it->leg), want);
}

// The name function puts the case's name into the test name in place of gtest's default index. In
// NoSuchCall the scenario is null, so the flag after it is not looked at.
INSTANTIATE_TEST_SUITE_P(
    Replaces, ReplacesFlow,
    ::testing::Values(
        ReplacesCase{"ConfirmedCallWePlaced", "answer_hungup.xml", true, "replacer.xml", true},
        ReplacesCase{"EarlyCallOfferedHere", "call_ringing.xml", false, "replacer.xml", true},
        ReplacesCase{"NoSuchCall", nullptr, false, "replacer_rejected.xml", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Reliable provisional responses: a PRACK for the peer's reliable 180, and our 180 sent
// reliably when the INVITE requires 100rel (the call is answered once it is PRACKed).
TEST_F(CallFlow, ReliableRingingFromThePeerIsPracked) {
    Start();
    RvSipCallLegHandle leg = CallSipp("prack_answer.xml");
    // The first 200 answers our PRACK, as the prack entry right after it shows; the second answers
    // the INVITE. No handler is set, so the PRACK goes out without the application.
    EXPECT_EQ(Ended(leg),
              (Trace{"state Inviting", "msg 180", "state Proceeding", "prack RelProvRcvd",
                     "prack Sent", "msg 200", "prack FinalResponseRcvd", "msg 200",
                     "state Connected", "msg BYE", "state Disconnected", "state Terminated"}));
}

TEST_F(CallFlow, ReliableRingingToThePeerWaitsForItsPrack) {
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            // A 100 is never sent reliably, so it needs no PRACK and does not stand in the way of
            // the 180. The 180 does block the 183 until it has been acknowledged.
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 100), RV_OK);
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 180), RV_OK);
            // One reliable provisional response at a time.
            EXPECT_EQ(RvSipCallLegProvisionalResponse(e.leg, 183), RV_ERROR_ILLEGAL_ACTION);
        } else if (Is(e, CallEvent::Prack, RVSIP_PRACK_STATE_PRACK_RCVD)) {
            // The answer is held back until the peer has acknowledged the 180. The accept is
            // called in the PrackRcvd report, yet the trace has the PRACK's own final response
            // ahead of Accepted.
            SetSdp(e.leg);
            EXPECT_EQ(RvSipCallLegAccept(e.leg), RV_OK);
        }
    };
    Start();
    ASSERT_NO_FATAL_FAILURE(RunCaller("prack_call.xml"));
    RvSipCallLegHandle leg = kit.LegWith(RVSIP_CALL_LEG_STATE_OFFERING);
    EXPECT_EQ(Ended(leg),
              (Trace{"msg INVITE", "state Offering", "msg PRACK", "prack PrackRcvd",
                     "prack FinalResponseSent", "state Accepted", "msg ACK", "state Connected",
                     "msg BYE", "state Disconnected", "state Terminated"}));
}

// Bad input from a peer: each request gets the answer RFC 3261 gives it (the scenario holds the
// table), nothing reaches the application but the call itself, and every leg ends.
struct BadInputCase {
    const char* name;
    const char* scenario;
    // Selects which side places the call, and so whether the scenario is run as a caller or as a
    // callee.
    bool sippCalls; // sipp places the call (else the kit calls sipp)
};

class BadInput : public CallFlow, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInput, GetsItsAnswerAndEveryLegEnds) {
    const BadInputCase& c = GetParam();
    kit.onCall = [](KitHarness&, const CallEvent& e) {
        if (Is(e, CallEvent::State, RVSIP_CALL_LEG_STATE_OFFERING)) {
            Answer(e.leg);
        }
    };
    Start();
    if (c.sippCalls) {
        ASSERT_NO_FATAL_FAILURE(RunCaller(c.scenario));
    } else {
        int port = 0;
        // The same steps as CallSipp, but with fatal checks: if sipp does not start or the call
        // cannot be placed, the test ends here and does not wait for a scenario that cannot
        // finish.
        ASSERT_NO_FATAL_FAILURE(StartCallee(sipp, c.scenario, port));
        RvSipCallLegHandle leg = nullptr;
        ASSERT_EQ(kit.Call("callee", port, &leg), RV_OK);
        Finish(sipp);
    }
    std::vector<RvSipCallLegHandle> legs;
    for (const auto& e : kit.CallEvents()) {
        // Collects each leg once, in the order first seen. A bad request or a second fork's answer
        // that made a leg of its own would show up as an extra entry and fail the size check
        // below.
        if (std::find(legs.begin(), legs.end(), e.leg) == legs.end()) {
            legs.push_back(e.leg);
        }
        // Only the call's own requests reach the application.
        if (e.type == CallEvent::Msg && e.value == 0) {
            // A message value of 0 marks a request; responses carry their status code there and
            // are not restricted by this check.
            EXPECT_TRUE(e.method == "INVITE" || e.method == "ACK" || e.method == "BYE" ||
                        e.method == "OPTIONS")
                << e.method;
        }
        EXPECT_NE(e.type, CallEvent::Modify);
        EXPECT_NE(e.type, CallEvent::Refer);
    }
    // Exactly one: this also fails when nothing was reported at all, in which case the loop below
    // would check nothing.
    EXPECT_EQ(legs.size(), 1u);
    for (auto leg : legs) {
        Trace t = Ended(leg);
        EXPECT_EQ(t.back(), "state Terminated");
        // Terminated has to be the last report and Disconnected has to come once, so a stray or
        // repeated request after the end of the call must not report the end again.
        EXPECT_EQ(std::count(t.begin(), t.end(), "state Disconnected"), 1);
    }
}

// The first two scenarios place the call to the kit. For the forked answer the kit has to be the
// caller, since only the side that sent the INVITE can receive answers from two forks.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadInput,
    ::testing::Values(BadInputCase{"InsideACall", "bad_requests.xml", true},
                      BadInputCase{"ByeBeforeTheAck", "bye_before_ack.xml", true},
                      BadInputCase{"SecondForkAnswers", "forked_answer.xml", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
