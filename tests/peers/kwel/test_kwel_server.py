"""Self-tests of the KWEL test server: framing and request checks against hand-computed bytes,
and the control interface against the running server on 127.0.0.1."""

import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), "kwel_server.py")
sys.path.insert(0, os.path.dirname(HERE))

import kwel_server as ks  # noqa: E402


def header(frm, to, kind, seq, module, cmd):
    """A 77-byte header written out field by field, independently of the server's code."""
    h = frm.encode()[:36].ljust(36, b"\0") + to.encode().ljust(36, b"\0")
    return h + bytes([kind, seq & 0xFF, seq >> 8, module, cmd])


def text(s, width):
    return s.encode()[: width - 1].ljust(width, b"\0")


def slot(s):
    return s.encode().ljust(48, b"\0")


def login(seq=101, user="alice", frm="alice", form=0):
    body = bytes([form]) + text(user, 48) + (text("secret", 16) if form == 0 else bytes(16))
    return header(frm, "ZEKServer", 0, seq, 0, 1) + body


class FramingTest(unittest.TestCase):
    def test_escape_vectors(self):
        cases = [
            (b"\x41", b"\xe9\x41\xea"),
            (b"\xe7", b"\xe9\xe7\xea"),
            (b"\xe8", b"\xe9\xe8\x00\xea"),
            (b"\xe9", b"\xe9\xe8\x01\xea"),
            (b"\xea", b"\xe9\xe8\x02\xea"),
            (b"\xff", b"\xe9\xe8\x17\xea"),
            (b"\x00\xe8\xe9\xea\xff\x7f", b"\xe9\x00\xe8\x00\xe8\x01\xe8\x02\xe8\x17\x7f\xea"),
        ]
        for msg, wire in cases:
            with self.subTest(msg=msg.hex()):
                self.assertEqual(ks.frame(msg), wire)

    def test_all_byte_values_round_trip(self):
        msg = bytes(range(256))
        wire = ks.frame(msg)
        self.assertEqual(len(wire), 2 + 256 + 24)  # E8..FF take two bytes each
        self.assertNotIn(0xE9, wire[1:-1])
        self.assertNotIn(0xEA, wire[1:-1])
        d = ks.Deframer()
        frames, problems = d.feed(wire)
        self.assertEqual(problems, [])
        self.assertEqual([(m, v) for _, m, v in frames], [(msg, [])])

    def test_deframer_cases(self):
        # (input chunks, expected messages, expected violation codes per message, bytes left)
        cases = [
            ("unstuff", [b"\xe9\x41\xe8\x02\x42\xea"], [b"\x41\xea\x42"], [[]], b""),
            ("leading garbage dropped with the frame", [b"\x55\xe9\x41\xea"], [b"\x41"],
             [["stray"]], b""),
            ("second start byte is content", [b"\xe9\xe9\x41\xea"], [b"\xe9\x41"],
             [["escape"]], b""),
            ("two frames in one read", [b"\xe9\x01\xea\xe9\x02\xea\xe9\x03"],
             [b"\x01", b"\x02"], [[], []], b"\xe9\x03"),
            ("split over reads", [b"\xe9\x01", b"\x02\xea\x07"], [b"\x01\x02"], [[]], b"\x07"),
            ("no start byte stays", [b"\x01\x02", b"\xea\x03"], [], [], b"\x01\x02\xea\x03"),
            ("escape at frame end", [b"\xe9\x41\xe8\xea"], [b"\x41"], [["escape"]], b""),
            ("non-canonical escape", [b"\xe9\xe8\x18\xea"], [b"\x00"], [["escape"]], b""),
            ("empty frame", [b"\xe9\xea"], [b""], [[]], b""),
        ]
        for name, chunks, msgs, codes, left in cases:
            with self.subTest(name):
                d = ks.Deframer()
                got = []
                for c in chunks:
                    frames, problems = d.feed(c)
                    self.assertEqual(problems, [])
                    got.extend(frames)
                self.assertEqual([m for _, m, _ in got], msgs)
                self.assertEqual([[v.split(":")[0] for v in vs] for _, _, vs in got], codes)
                self.assertEqual(bytes(d.buf), left)

    def test_byte_by_byte_split_after_escape_gives_one_frame(self):
        msg = header("a", "ZEKServer", 1, 5, 0, 2) + b"\xe8\xe9\xea\xff" * 10
        d = ks.Deframer()
        got = []
        for b in ks.frame(msg):
            frames, _ = d.feed(bytes([b]))
            got.extend(frames)
        self.assertEqual([m for _, m, _ in got], [msg])

    def test_pending_bytes_are_bounded(self):
        d = ks.Deframer()
        _, problems = d.feed(b"\xe9" + b"\x00" * ks.MAX_PENDING)
        self.assertEqual(len(problems), 1)
        self.assertEqual(len(d.buf), 0)


class RequestCheckTest(unittest.TestCase):
    def check(self, msg, last_seq=None, from_=None, first_seq=101):
        e = ks.Expectations()
        e.from_field = None if from_ is None else from_.encode()[:36].ljust(36, b"\0")
        e.first_seq = first_seq
        return ks.check_request(msg, last_seq, e)

    def test_sound_requests(self):
        sms3 = (header("alice", "ZEKServer", 0, 101, 0, 10) + text("alice", 48) + b"\x00" +
                struct.pack("<h", 10) + b"hello text".ljust(512, b"\0") + b"\x03\x00\x00\x00" +
                slot("a") + slot("b") + slot("c"))
        mail2 = (header("alice", "MailServer", 0, 101, 3, 6) + text("alice", 48) + b"\x02\x00" +
                 b"\x01" + b"\x02" + slot("bob") + slot("carol") + b"\x01" +
                 b"file.txt".ljust(50, b"\0") + b"\x00\x00")
        resend = (header("alice", "MailServer", 0, 101, 3, 7) + text("alice", 48) +
                  b"\x01\x00" + struct.pack("<i", 258) + b"\x02\x00" + b"\x05" + b"\x01" +
                  slot("bob") + b"\x00")
        sms100 = (header("alice", "ZEKServer", 0, 101, 0, 10) + text("alice", 48) + b"\x00" +
                  struct.pack("<h", 512) + b"\xff" * 512 + struct.pack("<i", 100) +
                  b"".join(slot("r%d" % i) for i in range(100)))
        mail127 = (header("alice", "MailServer", 0, 101, 3, 6) + text("alice", 48) +
                   b"\x02\x00\x01\x7f" + b"".join(slot("r%d" % i) for i in range(127)) +
                   b"\x7f" + b"".join(("f%d" % i).encode().ljust(50, b"\0") for i in range(127)) +
                   b"\x00\x00")
        cases = [
            ("Login", login(), 142),
            ("IM_SendSMS", sms100, 5444),
            ("POSTOFFICE_SendMail", mail127, 12578),
            ("KeepAlive", login(form=1), 142),
            ("ChangeState", header("alice", "CallServer", 0, 101, 0, 4) + text("alice", 48) +
             b"\x01" + bytes(64), 190),
            ("ChangeNickname", header("alice", "ZEKServer", 0, 101, 0, 4) + text("alice", 48) +
             b"\x64" + text("Al", 64), 190),
            ("IM_SendSMS", sms3, 788),
            ("IM_SendMessage", header("alice", "ZEKServer", 0, 101, 0, 129) + text("alice", 48) +
             text("bob", 48) + b"\x00" + struct.pack("<ih", 7, 5) + b"a\0b\0c", 185),
            ("POSTOFFICE_SendMail", mail2, 278),
            ("POSTOFFICE_ReSendMail", resend, 184),
            ("PROCESSCONTROL_StartFax", header("alice", "MailServer", 0, 101, 8, 2) +
             bytes(4) + struct.pack("<i", 9), 85),
            ("PROCESSCONTROL_Cancel", header("alice", "MailServer", 0, 101, 8, 1) +
             bytes(4) + struct.pack("<i", 9) + b"\x02", 86),
            ("CONF_CreateImmediateConf", header("alice", "ConfServer", 0, 101, 2, 2) + b"\x01" +
             text("alice", 48) + b"\x00\x03" + slot("a") + slot("b") + slot("c"), 272),
            ("CALLCONTROL_Dtmf", header("alice", "CallServer", 0, 101, 1, 9) +
             struct.pack("<ii", 1, 500) + b"5" + bytes(47), 133),
            ("CALLCONTROL_Conference", header("alice", "CallServer", 0, 101, 1, 7) +
             text("alice", 48) + b"\x02" + struct.pack("<ii", 1, 2), 134),
            ("CALL_SetUserPar", header("alice", "CallServer", 0, 101, 1, 11) + text("alice", 48) +
             struct.pack("<i", 1) + text("123", 16), 145),
            ("CONFIG_GetCfgFile", header("alice", "CallServer", 0, 101, 5, 2) +
             text("alice", 48), 125),
        ]
        for name, msg, length in cases:
            with self.subTest(name, length=length):
                self.assertEqual(len(msg), length)
                # Through the wire form and back, as the server takes it off the link.
                [(_, got, stream_problems)] = ks.Deframer().feed(ks.frame(msg))[0]
                self.assertEqual((got, stream_problems), (msg, []))
                got_name, problems, seq = self.check(got, from_="alice")
                self.assertEqual((got_name, problems, seq), (name, [], 101))

    def test_faulty_requests(self):
        cases = [
            ("answer kind", header("a", "ZEKServer", 1, 101, 0, 2) + text("a", 48), "kind"),
            ("wrong server", header("a", "CallServer", 0, 101, 0, 2) + text("a", 48), "to"),
            ("junk behind server name",
             header("a", "ZEKServer", 0, 101, 0, 2)[:46] + b"\x01" +
             header("a", "ZEKServer", 0, 101, 0, 2)[47:] + text("a", 48), "to"),
            ("state form to ZEKServer", header("a", "ZEKServer", 0, 101, 0, 4) + text("a", 48) +
             b"\x01" + bytes(64), "to"),
            ("nickname to CallServer", header("a", "CallServer", 0, 101, 0, 4) + text("a", 48) +
             b"\x64" + text("Al", 64), "to"),
            ("short login", login()[:141], "length"),
            ("below header", login()[:76], "length"),
            ("module 4", header("a", "", 0, 101, 4, 1) + bytes(48), "module"),
            ("unknown module", header("a", "", 0, 101, 6, 1) + bytes(48), "module"),
            ("conf command never sent", header("a", "ConfServer", 0, 101, 2, 6) + bytes(48),
             "module"),
            ("SMS text length 0", header("a", "ZEKServer", 0, 101, 0, 10) + text("a", 48) +
             b"\x00" + bytes(2) + bytes(512) + bytes(4), "count"),
            ("SMS 101 recipients", header("a", "ZEKServer", 0, 101, 0, 10) + text("a", 48) +
             b"\x00\x01\x00" + bytes(512) + struct.pack("<i", 101) + bytes(48 * 101), "count"),
            ("31 conference members", header("a", "ConfServer", 0, 101, 2, 2) + b"\x01" +
             text("a", 48) + b"\x00\x1f" + bytes(48 * 31), "count"),
            ("11 call legs", header("a", "CallServer", 0, 101, 1, 7) + text("a", 48) + b"\x0b" +
             bytes(44), "count"),
            ("mail count negative", header("a", "MailServer", 0, 101, 3, 6) + text("a", 48) +
             b"\x02\x00\x01\xff" + bytes(10), "count"),
            ("re-send over 8192 bytes", header("a", "MailServer", 0, 101, 3, 7) + text("a", 48) +
             bytes(9) + b"\x7f" + bytes(48 * 127) + b"\x7f" + bytes(50 * 127), "count"),
            ("cFrom junk behind zero", b"a\0x" + login()[3:], "from"),
        ]
        for name, msg, code in cases:
            with self.subTest(name):
                _, problems, _ = self.check(msg)
                self.assertIn(code, [p.split(":")[0] for p in problems], problems)

    def test_sequence_rule(self):
        cases = [
            # (last seq, this seq, first_seq, sound)
            (None, 101, 101, True),
            (None, 102, 101, False),
            (None, 7, None, True),
            (101, 102, 101, True),
            (101, 103, 101, False),
            (65534, 65535, 101, True),
            (65535, 1, 101, True),
            (65535, 0, 101, False),
        ]
        for last, seq, first, sound in cases:
            with self.subTest(last=last, seq=seq):
                _, problems, got = self.check(login(seq=seq), last_seq=last, first_seq=first)
                self.assertEqual(got, seq)
                self.assertEqual(not [p for p in problems if p.startswith("seq")], sound,
                                 problems)

    def test_from_expectation(self):
        long_id = "u" * 40
        msg = login(frm=long_id)
        self.assertEqual(msg[:36], b"u" * 36)
        self.assertEqual(self.check(msg, from_=long_id)[1], [])
        self.assertIn("from", self.check(msg, from_="alice")[1][0])
        self.assertEqual(self.check(login(frm=""))[1], [])


class MessageBuildTest(unittest.TestCase):
    def test_templates_against_hand_computed_bytes(self):
        m = ks.build_message({"template": "login", "result": 0, "port": 40000})
        self.assertEqual(len(m), 80)
        self.assertEqual(m[:36], b"ZEKServer".ljust(36, b"\0"))
        self.assertEqual(m[72:80].hex(), "01" "0000" "00" "01" "00" "409c")

        m = ks.build_message({"template": "call", "result": 0, "conn": 7})
        self.assertEqual(m[72:].hex(), "01000001020007000000")

        m = ks.build_message({"template": "cc_event", "conn": 500, "event": 7, "reason": -1,
                              "number": "1234"})
        self.assertEqual(len(m), 180)
        self.assertEqual(m[72], 2)
        self.assertEqual(m[75:77], b"\x01\x80")
        self.assertEqual(m[77:125], bytes(48))
        self.assertEqual(m[125:132].hex(), "f4010000" "07" "ffff")
        self.assertEqual(m[132:180], b"1234".ljust(48, b"\0"))
        m = ks.build_message({"template": "cc_event", "number": "1", "name": "Bob"})
        self.assertEqual(m[180:], b"Bob\0")

        m = ks.build_message({"template": "conn_list", "records": [[5, 1], [-1, 0]]})
        self.assertEqual(len(m), 142 + 2 * 54)
        self.assertEqual(m[77:141], bytes(64))
        self.assertEqual(m[141], 2)
        self.assertEqual(m[142:147].hex(), "0500000001")
        self.assertEqual(m[196:201].hex(), "ffffffff00")
        m = ks.build_message({"template": "conn_list", "count": -1})
        self.assertEqual((len(m), m[141]), (142, 0xFF))

        m = ks.build_message({"template": "conf_create", "conf_id": "C42"})
        self.assertEqual(m[77:], b"C42".ljust(48, b"\0"))

    def test_rule_reply_defaults_mirror_the_request(self):
        req = {"module": 3, "cmd": 6, "seq": 345, "from_field": b"alice".ljust(36, b"\0"),
               "to_field": b"MailServer".ljust(36, b"\0")}
        m = ks.build_message({"template": "result", "result": -3}, req)
        self.assertEqual(m, header("MailServer", "alice", 1, 345, 3, 6) + b"\xfd")

    def test_fields_and_length(self):
        m = ks.build_message({"module": 0, "cmd": 2, "body": "aabb",
                              "fields": [[77, "u8", 1], [80, "i16", -2], [82, "u32", 258],
                                         [86, "text:4", "xy"], [90, "hex", "e9"]],
                              "length": 92})
        self.assertEqual(m[77:].hex(), "01bb00" "feff" "02010000" "78790000" "e9" "00")
        self.assertEqual(len(ks.build_message({"module": 0, "cmd": 2, "length": 114085})),
                         114085)
        self.assertEqual(len(ks.build_message({"hex": "00" * 80, "length": 76})), 76)
        for bad in [{"cmd": 1}, {"module": 0}, {"hex": "zz"}, {"template": "nope"},
                    {"module": 0, "cmd": 1, "fields": [[1, "u9", 1]]},
                    {"template": "login", "body": "00"}]:
            with self.subTest(bad=bad):
                with self.assertRaises(ks.BadArg):
                    ks.build_message(bad)

    def test_action_pieces(self):
        _, pieces, _ = ks.build_action({"raw": "0102030405", "chunks": [2, 2]})
        self.assertEqual(pieces, [b"\x01\x02", b"\x03\x04", b"\x05"])
        _, pieces, _ = ks.build_action({"msg": {"module": 0, "cmd": 2, "body": "e9"},
                                        "split_after_escape": True})
        self.assertEqual(pieces[0][-1], 0xE8)
        self.assertEqual(pieces[1][:2], b"\x01\xea")
        _, pieces, _ = ks.build_action({"msgs": [{"hex": "01"}, {"hex": "02"}],
                                        "prefix": "55", "suffix": "e9"})
        self.assertEqual(pieces, [b"\x55\xe9\x01\xea\xe9\x02\xea\xe9"])


class Peer:
    """The server as a child process with one control connection."""

    def __init__(self, *extra):
        self.proc = subprocess.Popen([sys.executable, SERVER] + list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        parts = dict(p.split("=") for p in line.split()[1:])
        assert line.startswith("READY "), line
        self.data_port = int(parts["data"])
        self.control_port = int(parts["control"])
        self.ctl = socket.create_connection(("127.0.0.1", self.control_port), timeout=30)
        self.ctl_file = self.ctl.makefile("rb")

    def cmd(self, **kw):
        self.ctl.sendall(json.dumps(kw).encode() + b"\n")
        return json.loads(self.ctl_file.readline())

    def ok(self, **kw):
        r = self.cmd(**kw)
        assert r["ok"], r
        return r

    def client(self):
        before = self.ok(op="status")["accepted"]
        c = socket.create_connection(("127.0.0.1", self.data_port), timeout=10)
        self.ok(op="wait_conn", accepted=before + 1)
        return c

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        self.ctl_file.close()
        self.ctl.close()
        self.proc.stdout.close()


def read_frames(sock, n, timeout=5.0):
    d = ks.Deframer()
    got = []
    deadline = time.monotonic() + timeout
    while len(got) < n:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        r, _, _ = select.select([sock], [], [], left)
        if not r:
            break
        data = sock.recv(65536)
        if not data:
            break
        frames, _ = d.feed(data)
        got.extend(m for _, m, _ in frames)
    return got


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()

    def tearDown(self):
        self.peer.close()

    def test_login_answered_and_recorded(self):
        p = self.peer
        p.ok(op="expect", **{"from": "alice"})
        p.ok(op="on", module=0, cmd=1, at=[[77, "00"]],
             replies=[{"msg": {"template": "login", "result": 0, "port": 40000}}])
        c = p.client()
        c.sendall(ks.frame(login()))
        [answer] = read_frames(c, 1)
        self.assertEqual(answer, header("ZEKServer", "alice", 1, 101, 0, 1) + b"\x00\x40\x9c")
        entry = p.ok(op="wait", module=0, cmd=1)["entry"]
        self.assertEqual((entry["name"], entry["seq"], entry["len"], entry["violations"]),
                         ("Login", 101, 142, []))
        self.assertEqual(bytes.fromhex(entry["hex"]), login())
        self.assertEqual(bytes.fromhex(entry["frame"]), ks.frame(login()))
        # A keep-alive does not match the login rule: it stays unanswered.
        c.sendall(ks.frame(login(seq=102, form=1)))
        self.assertEqual(p.ok(op="wait", module=0, cmd=1, count=2)["entry"]["name"],
                         "KeepAlive")
        self.assertEqual(read_frames(c, 1, timeout=0.3), [])
        self.assertEqual(p.ok(op="violations")["violations"], [])
        c.close()

    def test_answer_timing_and_count(self):
        p = self.peer
        p.ok(op="on", module=0, cmd=5, times=1,
             replies=[{"delay_ms": 400, "msg": {"template": "result", "result": 1}},
                      {"delay_ms": 400, "msg": {"template": "result", "result": 2}}])
        p.ok(op="on", module=0, cmd=5, replies=[])
        c = p.client()
        req = header("a", "ZEKServer", 0, 101, 0, 5) + text("a", 48)
        t0 = time.monotonic()
        c.sendall(ks.frame(req))
        got = read_frames(c, 2)
        self.assertGreaterEqual(time.monotonic() - t0, 0.35)
        self.assertEqual([m[77] for m in got], [1, 2])
        # The first rule is used up; the second swallows the next request.
        c.sendall(ks.frame(header("a", "ZEKServer", 0, 102, 0, 5) + text("a", 48)))
        p.ok(op="wait", module=0, cmd=5, count=2)
        self.assertEqual(read_frames(c, 1, timeout=0.6), [])
        c.close()

    def test_unsolicited_raw_and_coalesced_sends(self):
        p = self.peer
        c = p.client()
        p.ok(op="send", msgs=[{"template": "cc_event", "conn": 5, "event": 7, "number": "9"},
                              {"module": 2, "cmd": 3, "kind": 2, "body": "e8e9eaff"}],
             prefix="5555")
        got = read_frames(c, 2)
        self.assertEqual([m[75:77] for m in got], [b"\x01\x80", b"\x02\x03"])
        self.assertEqual(got[1][77:], b"\xe8\xe9\xea\xff")
        r = p.ok(op="send", raw="e9e941ea", chunks=[1, 1], gap_ms=5)
        self.assertEqual(r["bytes"], 4)
        data = b""
        while len(data) < 4:
            data += c.recv(16)
        self.assertEqual(data, b"\xe9\xe9\x41\xea")
        p.ok(op="send", msg={"module": 0, "cmd": 2, "length": 114085})
        [big] = read_frames(c, 1)
        self.assertEqual(len(big), 114085)
        self.assertFalse(p.cmd(op="send", msg={"cmd": 1})["ok"])
        c.close()

    def test_drop_fin_and_rst(self):
        p = self.peer
        c = p.client()
        p.ok(op="drop", how="fin")
        self.assertEqual(c.recv(10), b"")
        self.assertEqual(p.ok(op="status")["current"], None)
        c.close()
        p.ok(op="wait_conn", closed=1)
        c2 = p.client()
        p.ok(op="on", module=0, cmd=2, replies=[{"drop": "rst"}])
        c2.sendall(ks.frame(header("a", "ZEKServer", 0, 101, 0, 2) + text("a", 48)))
        p.ok(op="wait_conn", closed=2)
        with self.assertRaises(ConnectionResetError):
            while c2.recv(10):
                pass
        c2.close()
        st = p.ok(op="status")
        self.assertEqual((st["accepted"], st["closed"], st["open"]), (2, 2, []))
        self.assertEqual(p.cmd(op="send", raw="00", timeout_ms=0),
                         {"ok": False, "error": "no connection"})
        # Without a connection a send waits for the next one to be accepted.
        late = socket.socket()
        late.setblocking(False)
        late.connect_ex(("127.0.0.1", p.data_port))
        self.assertEqual(p.ok(op="send", raw="4142")["bytes"], 2)
        late.setblocking(True)
        self.assertEqual(late.recv(2), b"AB")
        late.close()

    def test_commands_target_the_latest_open_connection(self):
        p = self.peer
        first = p.client()
        second = p.client()
        p.ok(op="send", msg={"template": "result", "module": 0, "cmd": 2})
        p.ok(op="send", conn=1, msg={"template": "result", "module": 0, "cmd": 3})
        self.assertEqual([m[76] for m in read_frames(second, 1)], [2])
        self.assertEqual([m[76] for m in read_frames(first, 1)], [3])
        second.close()
        p.ok(op="wait_conn", closed=1)
        self.assertEqual(p.ok(op="status")["current"], 1)
        first.close()

    def test_answer_to_a_closed_connection_is_skipped(self):
        p = self.peer
        # The first request's answer carries result 1, the second's result 2, both delayed.
        p.ok(op="on", module=0, cmd=2, times=1,
             replies=[{"delay_ms": 200, "msg": {"template": "result", "result": 1}}])
        p.ok(op="on", module=0, cmd=2,
             replies=[{"delay_ms": 200, "msg": {"template": "result", "result": 2}}])
        req = header("a", "ZEKServer", 0, 101, 0, 2) + text("a", 48)
        c = p.client()
        c.sendall(ks.frame(req))
        p.ok(op="wait", module=0, cmd=2)
        c.close()
        p.ok(op="wait_conn", closed=1)
        c = p.client()
        c.sendall(ks.frame(req))
        # Answers go out in the order they are due, so the first frame on the new connection
        # would be the closed one's answer had it not been skipped.
        got = read_frames(c, 1)
        self.assertEqual([(m[75:77], m[77]) for m in got], [(b"\x00\x02", 2)])
        c.close()

    def test_stop_reading_blocks_the_client(self):
        p = self.peer
        p.ok(op="reading", on=False)
        c = p.client()
        c.setblocking(False)
        sent = 0
        with self.assertRaises(BlockingIOError):
            for _ in range(10000):
                sent += c.send(b"\x00" * 65536)
        p.ok(op="reading", on=True)
        c.setblocking(True)
        c.sendall(ks.frame(login()))
        self.assertEqual(p.ok(op="wait", module=0, cmd=1, timeout_ms=10000)["entry"]["name"],
                         "Login")
        c.close()

    def test_listen_modes(self):
        p = self.peer
        p.ok(op="listen", mode="hang")
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", p.data_port))
        _, w, _ = select.select([], [c], [], 1.5)
        self.assertEqual(w, [], "connect completed against a hanging listener")
        c.close()
        p.ok(op="listen", mode="closed")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", p.data_port), timeout=5)
        p.ok(op="listen", mode="normal")
        p.client().close()
        self.assertEqual(p.ok(op="status")["accepted"], 1)

    def test_sequence_checked_per_connection(self):
        p = self.peer
        c = p.client()
        c.sendall(ks.frame(login(seq=101)) + ks.frame(login(seq=103)))
        p.ok(op="wait", count=2)
        c.close()
        c = p.client()
        c.sendall(b"\x01" + ks.frame(login(seq=101)))
        p.ok(op="wait", count=3)
        self.assertEqual([v.split(":")[:2] for v in p.ok(op="violations")["violations"]],
                         [["1", " seq"], ["2", " stray"]])
        self.assertEqual([e["conn"] for e in p.ok(op="log", **{"from": 1})["entries"]], [1, 2])
        c.close()

    def test_bad_commands_change_nothing(self):
        p = self.peer
        for line in [b"not json\n", b"[1]\n", b'{"op":"nope"}\n', b'{"op":"on","replies":[{}]}\n',
                     b'{"op":"wait","timeout_ms":10}\n']:
            with self.subTest(line=line):
                p.ctl.sendall(line)
                self.assertFalse(json.loads(p.ctl_file.readline())["ok"])
        self.assertEqual(p.cmd(op="ping", id=7), {"ok": True, "id": 7})


class LifetimeTest(unittest.TestCase):
    def test_exits_on_quit_sigterm_and_control_close(self):
        for how in ("quit", "sigterm", "close"):
            with self.subTest(how):
                peer = Peer()
                if how == "quit":
                    peer.ok(op="quit")
                elif how == "sigterm":
                    peer.proc.send_signal(signal.SIGTERM)
                else:
                    peer.ctl_file.close()
                    peer.ctl.close()
                self.assertEqual(peer.proc.wait(10), 0)
                peer.close()

    def test_script_runs_before_ready(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump([{"op": "on", "module": 0, "cmd": 1,
                        "replies": [{"msg": {"template": "login", "result": 1}}]}], f)
        try:
            peer = Peer("--script", f.name)
            try:
                c = socket.create_connection(("127.0.0.1", peer.data_port), timeout=10)
                c.sendall(ks.frame(login()))
                [answer] = read_frames(c, 1)
                self.assertEqual(answer[77], 1)
                c.close()
            finally:
                peer.close()
            with open(f.name, "w") as g:
                g.write('[{"op":"nope"}]')
            proc = subprocess.run([sys.executable, SERVER, "--script", f.name],
                                  capture_output=True, timeout=10)
            self.assertEqual((proc.returncode, proc.stdout), (2, b""))
        finally:
            os.unlink(f.name)


if __name__ == "__main__":
    unittest.main()
