#!/usr/bin/env python3
"""Test server of the KWEL protocol for the client's tests.

Accepts the client's link on 127.0.0.1, takes its frames apart, records and checks every request
and answers as the test scripts it over a JSON-lines control port. The control interface is
described in tests/peers/kwel/README.md. Standard library only.
"""

import argparse
import errno
import heapq
import itertools
import json
import os
import select
import signal
import socket
import struct
import sys
import threading
import time

HOST = "127.0.0.1"
HEADER_LEN = 77
MAX_MSG = 114084
FRAME_START = 0xE9
FRAME_END = 0xEA
FRAME_ESC = 0xE8
# Longest run of buffered bytes without a complete frame before the buffer is dropped: the
# largest legal frame (every byte escaped) and some slack.
MAX_PENDING = 2 * MAX_MSG + 2 + 65536
MAX_BUILD_LEN = 4 * 1024 * 1024
MAX_CONTROL_LINE = 64 * 1024 * 1024
SEND_DEADLINE_S = 10.0

KIND_REQUEST, KIND_ANSWER, KIND_NOTIFY = 0, 1, 2

SERVER_NAMES = {
    0: "ZEKServer",
    1: "CallServer",
    2: "ConfServer",
    3: "MailServer",
    5: "CallServer",
    8: "MailServer",
}


class BadArg(Exception):
    """A control command that cannot be carried out as given."""


class ConnClosed(Exception):
    """The data connection is gone or shut down for writing."""


# ---------------------------------------------------------------------------------------------
# Framing


def escape(msg):
    out = bytearray()
    for b in msg:
        if b >= FRAME_ESC:
            out.append(FRAME_ESC)
            out.append((b + 0x18) & 0xFF)
        else:
            out.append(b)
    return bytes(out)


def frame(msg):
    return bytes([FRAME_START]) + escape(msg) + bytes([FRAME_END])


def unescape(content):
    """Returns (message, violations) for the bytes between a start and an end byte."""
    out = bytearray()
    problems = []
    i = 0
    n = len(content)
    while i < n:
        b = content[i]
        if b == FRAME_ESC:
            if i + 1 >= n:
                problems.append("escape: E8 at the end of the frame")
                break
            x = content[i + 1]
            if x > 0x17:
                problems.append("escape: E8 %02X at content offset %d" % (x, i))
            out.append((x - 0x18) & 0xFF)
            i += 2
            continue
        if b > FRAME_ESC:
            problems.append("escape: unescaped %02X at content offset %d" % (b, i))
        out.append(b)
        i += 1
    return bytes(out), problems


class Deframer:
    """Cuts a byte stream into frames the way the protocol's receiver does."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        """Returns a list of (frame bytes, message, violations) and a list of stream problems."""
        self.buf += data
        frames = []
        problems = []
        while self.buf:
            s = self.buf.find(FRAME_START)
            if s < 0:
                break
            e = self.buf.find(FRAME_END, s + 1)
            if e < 0:
                break
            raw = bytes(self.buf[s : e + 1])
            msg, violations = unescape(raw[1:-1])
            if s > 0:
                violations.insert(0, "stray: %d bytes before the start byte" % s)
            del self.buf[: e + 1]
            frames.append((raw, msg, violations))
        if len(self.buf) > MAX_PENDING:
            problems.append(
                "length: %d bytes without a complete frame, dropped" % len(self.buf))
            self.buf.clear()
        return frames, problems


# ---------------------------------------------------------------------------------------------
# Request checks


def u8(msg, off):
    return msg[off]


def i8(msg, off):
    return struct.unpack_from("<b", msg, off)[0]


def i16(msg, off):
    return struct.unpack_from("<h", msg, off)[0]


def i32(msg, off):
    return struct.unpack_from("<i", msg, off)[0]


def text_of(field):
    z = field.find(b"\0")
    return (field if z < 0 else field[:z]).decode("latin-1")


def is_zero_filled_text(field):
    z = field.find(b"\0")
    return z < 0 or not any(field[z:])


def _sms_length(msg, problems):
    if len(msg) < 644:
        return None
    n = i16(msg, 126)
    k = i32(msg, 640)
    if not 1 <= n <= 512:
        problems.append("count: SMS text length %d outside 1..512" % n)
    if not 0 <= k <= 100:
        problems.append("count: %d SMS recipients outside 0..100" % k)
        return None
    return 644 + 48 * k


def _im_length(msg, problems):
    if len(msg) < 180:
        return None
    n = i16(msg, 178)
    if not 0 <= n <= 1024:
        problems.append("count: instant message length %d outside 0..1024" % n)
        return None
    return 180 + n


def _legs_length(msg, problems):
    if len(msg) < 126:
        return None
    k = u8(msg, 125)
    if k > 10:
        problems.append("count: %d call legs over 10" % k)
    return 126 + 4 * k


def _conf_length(msg, problems):
    if len(msg) < 128:
        return None
    k = u8(msg, 127)
    if k > 30:
        problems.append("count: %d conference members over 30" % k)
    return 128 + 48 * k


def _mail_length(k_off, fixed, room):
    def length(msg, problems):
        if len(msg) <= k_off:
            return None
        k = i8(msg, k_off)
        if k < 0:
            problems.append("count: recipient count byte %02X is negative" % msg[k_off])
            return None
        m_off = k_off + 1 + 48 * k
        if len(msg) <= m_off:
            return None
        m = i8(msg, m_off)
        if m < 0:
            problems.append("count: attachment count byte %02X is negative" % msg[m_off])
            return None
        if fixed + 48 * k + 50 * m > room:
            problems.append("count: %d recipients and %d attachments take the message over %d"
                            % (k, m, room))
        return fixed + 48 * k + 50 * m

    return length


# (module, command) -> (name, length or a function giving it). Names are those of the request
# builders without their prefix.
REQUESTS = {
    (0, 2): ("Logout", 125),
    (0, 3): ("ChangePassword", 157),
    (0, 5): ("GetFriendList", 125),
    (0, 6): ("AddFriend", 173),
    (0, 7): ("DeleteFriend", 173),
    (0, 8): ("IM_GetQ410CfgFile", 125),
    (0, 9): ("IM_SetQ410CfgFile", 176),
    (0, 10): ("IM_SendSMS", _sms_length),
    (0, 129): ("IM_SendMessage", _im_length),
    (1, 1): ("CALLCONTROL_BindDevice", 190),
    (1, 2): ("CALLCONTROL_Connect", 173),
    (1, 3): ("CALLCONTROL_Disconnect", 129),
    (1, 4): ("CALLCONTROL_Transfer", 177),
    (1, 5): ("CALLCONTROL_AttendTransfer", 133),
    (1, 6): ("CALLCONTROL_GetConnectionInfo", 125),
    (1, 7): ("CALLCONTROL_Conference", _legs_length),
    (1, 8): ("CALLCONTROL_Hold", 133),
    (1, 9): ("CALLCONTROL_Dtmf", 133),
    (1, 10): ("CALL_SetDND", 129),
    (2, 2): ("CONF_CreateImmediateConf", _conf_length),
    (2, 3): ("CONF_DeleteConf", 125),
    (2, 4): ("CONF_AddUser", 173),
    (2, 5): ("CONF_DeleteUser", 127),
    (2, 7): ("CONF_ModifyUser", 128),
    (2, 9): ("CONF_Record", 126),
    (2, 12): ("CONF_QueryConfUser", 125),
    (3, 1): ("POSTOFFICE_GetMailList", 129),
    (3, 2): ("POSTOFFICE_SetMailFlag", 133),
    (3, 3): ("POSTOFFICE_DeleteMail", 133),
    (3, 4): ("POSTOFFICE_MoveMail", 135),
    (3, 5): ("POSTOFFICE_GetMail", 131),
    (3, 6): ("POSTOFFICE_SendMail", _mail_length(128, 132, 65536)),
    (3, 7): ("POSTOFFICE_ReSendMail", _mail_length(134, 136, 8192)),
    (3, 8): ("POSTOFFICE_GetMailCount", 126),
    (5, 1): ("CONFIG_SetCfgFile", 175),
    (5, 2): ("CONFIG_GetCfgFile", 125),
    (8, 1): ("PROCESSCONTROL_Cancel", 86),
    (8, 2): ("PROCESSCONTROL_StartFax", 85),
}


def name_field(name):
    return name.encode("latin-1").ljust(36, b"\0")


def classify(msg, problems):
    """Gives the request's name, the server name its cTo must carry and its expected length."""
    module, cmd = msg[75], msg[76]
    if (module, cmd) == (0, 1):
        form = msg[77] if len(msg) > 77 else None
        if form == 0:
            return "Login", "ZEKServer", 142
        if form == 1:
            if len(msg) >= 142 and any(msg[126:142]):
                problems.append("length: keep-alive with non-zero bytes at 126..141")
            return "KeepAlive", "ZEKServer", 142
        problems.append("module: module 0 command 1 with form byte %s" %
                        ("missing" if form is None else "%02X" % form))
        return "?", "ZEKServer", 142
    if (module, cmd) == (0, 4):
        to = msg[36:72]
        if to == name_field("CallServer"):
            if len(msg) >= 190 and any(msg[126:190]):
                problems.append("to: state form to CallServer with a non-zero text at 126")
            return "ChangeState", "CallServer", 190
        if len(msg) > 125 and msg[125] != 100:
            problems.append("to: state form (byte %d at 125) must go to CallServer" % msg[125])
        return "ChangeNickname", "ZEKServer", 190
    if (module, cmd) == (1, 11):
        name = {137: "CALL_Setting", 145: "CALL_SetUserPar"}.get(len(msg), "CALL_Setting")
        if len(msg) not in (137, 145):
            problems.append("length: %d bytes, module 1 command 11 is 137 or 145" % len(msg))
        return name, "CallServer", len(msg)
    entry = REQUESTS.get((module, cmd))
    if entry is None:
        if module in SERVER_NAMES:
            problems.append("module: command %d of module %d is never sent" % (cmd, module))
        else:
            problems.append("module: module %d has no requests" % module)
        return "?", SERVER_NAMES.get(module), None
    name, length = entry
    if callable(length):
        length = length(msg, problems)
        if length is None and not any(p.startswith("count:") for p in problems):
            problems.append("length: %d bytes, too short to hold its counts" % len(msg))
    return name, SERVER_NAMES[module], length


class Expectations:
    def __init__(self):
        self.from_field = None  # 36 bytes, or None for the shape check only
        self.first_seq = 101


def check_request(msg, last_seq, expect):
    """Gives (name, violations, seq) of one received message."""
    problems = []
    if len(msg) < HEADER_LEN:
        problems.append("length: %d bytes, below the %d-byte header" % (len(msg), HEADER_LEN))
        return "?", problems, None
    if len(msg) > MAX_MSG:
        problems.append("length: %d bytes, over %d" % (len(msg), MAX_MSG))
    kind = msg[72]
    seq = struct.unpack_from("<H", msg, 73)[0]
    if kind != KIND_REQUEST:
        problems.append("kind: %d, a request carries 0" % kind)
    name, server, length = classify(msg, problems)
    if length is not None and len(msg) != length and len(msg) <= MAX_MSG:
        problems.append("length: %d bytes, %s is %d" % (len(msg), name, length))
    if server is not None and msg[36:72] != name_field(server):
        problems.append("to: %r, %s requests go to %r followed by zeros" %
                        (text_of(msg[36:72]), name, server))
    from_field = msg[0:36]
    if expect.from_field is not None:
        if from_field != expect.from_field:
            problems.append("from: %r, expected %r" %
                            (text_of(from_field), text_of(expect.from_field)))
    elif not is_zero_filled_text(from_field):
        problems.append("from: bytes behind the terminating zero are not zero")
    if seq == 0:
        problems.append("seq: 0 never occurs")
    if last_seq is None:
        if expect.first_seq is not None and seq != expect.first_seq:
            problems.append("seq: %d on the connection's first request, expected %d" %
                            (seq, expect.first_seq))
    else:
        want = (last_seq + 1) & 0xFFFF or 1
        if seq != want:
            problems.append("seq: %d after %d, expected %d" % (seq, last_seq, want))
    return name, problems, seq


# ---------------------------------------------------------------------------------------------
# Building messages and actions


def parse_hex(value, what):
    if not isinstance(value, str):
        raise BadArg("%s must be a hex string" % what)
    try:
        return bytes.fromhex(value)
    except ValueError:
        raise BadArg("%s is not valid hex" % what) from None


def get_int(obj, key, default=None, lo=-(1 << 63), hi=(1 << 63) - 1):
    if key not in obj or obj[key] is None:
        if default is None:
            raise BadArg("%s is required" % key)
        return default
    v = obj[key]
    if isinstance(v, bool) or not isinstance(v, int):
        raise BadArg("%s must be an integer" % key)
    if not lo <= v <= hi:
        raise BadArg("%s out of range" % key)
    return v


def get_text(obj, key, default=""):
    v = obj.get(key, default)
    if v is None:
        v = default
    if not isinstance(v, str):
        raise BadArg("%s must be a string" % key)
    try:
        return v.encode("latin-1")
    except UnicodeEncodeError:
        raise BadArg("%s must be latin-1 text" % key) from None


def fixed_text(data, width):
    return data[:width].ljust(width, b"\0")


def pack_int(kind, value):
    bits = {"u8": 8, "i8": 8, "u16": 16, "i16": 16, "u32": 32, "i32": 32}[kind]
    return (value % (1 << bits)).to_bytes(bits // 8, "little")


def field_bytes(ftype, value):
    if ftype in ("u8", "i8", "u16", "i16", "u32", "i32"):
        if isinstance(value, bool) or not isinstance(value, int):
            raise BadArg("field value of %s must be an integer" % ftype)
        return pack_int(ftype, value)
    if ftype == "hex":
        return parse_hex(value, "hex field")
    if isinstance(ftype, str) and ftype.startswith("text:"):
        try:
            width = int(ftype[5:])
        except ValueError:
            raise BadArg("bad field type %r" % ftype) from None
        if not 0 <= width <= MAX_BUILD_LEN:
            raise BadArg("bad text width")
        return fixed_text(get_text({"v": value}, "v"), width)
    raise BadArg("bad field type %r" % (ftype,))


def _t_login(desc):
    return 0, 1, KIND_ANSWER, (pack_int("i8", get_int(desc, "result", 0)) +
                               pack_int("i16", get_int(desc, "port", 0)))


def _t_result(desc):
    return None, None, KIND_ANSWER, pack_int("i8", get_int(desc, "result", 0))


def _t_sms(desc):
    return 0, 10, KIND_ANSWER, pack_int("i32", get_int(desc, "value", 0))


def _t_call(desc):
    return 1, 2, KIND_ANSWER, (pack_int("i8", get_int(desc, "result", 0)) +
                               pack_int("i32", get_int(desc, "conn", 0)))


def _t_conn_list(desc):
    records = desc.get("records", [])
    if not isinstance(records, list):
        raise BadArg("records must be a list")
    body = bytearray(64)
    body += pack_int("i8", get_int(desc, "count", len(records)))
    for rec in records:
        if (not isinstance(rec, list) or len(rec) != 2 or
                not all(isinstance(v, int) and not isinstance(v, bool) for v in rec)):
            raise BadArg("a record is [connection id, incoming]")
        body += pack_int("i32", rec[0]) + pack_int("i8", rec[1]) + bytes(49)
    return 1, 6, KIND_ANSWER, bytes(body)


def _t_conf_create(desc):
    return 2, 2, KIND_ANSWER, fixed_text(get_text(desc, "conf_id"), 48)


def _t_cc_event(desc):
    body = bytearray(48)
    body += pack_int("i32", get_int(desc, "conn", 0))
    body += pack_int("i8", get_int(desc, "event", 0))
    body += pack_int("i16", get_int(desc, "reason", 0))
    body += fixed_text(get_text(desc, "number"), 48)
    if desc.get("name") is not None:
        body += get_text(desc, "name") + b"\0"
    return 1, 128, KIND_NOTIFY, bytes(body)


TEMPLATES = {
    "login": _t_login,
    "result": _t_result,
    "sms": _t_sms,
    "call": _t_call,
    "conn_list": _t_conn_list,
    "conf_create": _t_conf_create,
    "cc_event": _t_cc_event,
}


def build_message(desc, req=None):
    """Builds one message from its description; `req` is the request a rule answers."""
    if not isinstance(desc, dict):
        raise BadArg("a message must be an object")
    if "hex" in desc:
        if "template" in desc or "body" in desc:
            raise BadArg("hex excludes template and body")
        data = bytearray(parse_hex(desc["hex"], "hex"))
    else:
        t_module = t_cmd = None
        t_kind = KIND_ANSWER
        body = b""
        if "template" in desc:
            if "body" in desc:
                raise BadArg("template excludes body")
            maker = TEMPLATES.get(desc["template"])
            if maker is None:
                raise BadArg("unknown template %r" % (desc["template"],))
            t_module, t_cmd, t_kind, body = maker(desc)
        elif "body" in desc:
            body = parse_hex(desc["body"], "body")
        kind = get_int(desc, "kind", t_kind, 0, 255)
        if "module" in desc:
            module = get_int(desc, "module", None, 0, 255)
        elif t_module is not None:
            module = t_module
        elif req is not None:
            module = req["module"]
        else:
            raise BadArg("module is required")
        if "cmd" in desc:
            cmd = get_int(desc, "cmd", None, 0, 255)
        elif t_cmd is not None:
            cmd = t_cmd
        elif req is not None:
            cmd = req["cmd"]
        else:
            raise BadArg("cmd is required")
        if "from" in desc:
            from_field = fixed_text(get_text(desc, "from"), 36)
        elif req is not None:
            from_field = req["to_field"]
        else:
            from_field = fixed_text(SERVER_NAMES.get(module, "").encode("latin-1"), 36)
        if "to" in desc:
            to_field = fixed_text(get_text(desc, "to"), 36)
        elif req is not None:
            to_field = req["from_field"]
        else:
            to_field = bytes(36)
        seq = get_int(desc, "seq", req["seq"] if req is not None else 0)
        data = bytearray(from_field + to_field)
        data.append(kind)
        data += pack_int("u16", seq)
        data += bytes([module, cmd])
        data += body
    fields = desc.get("fields", [])
    if not isinstance(fields, list):
        raise BadArg("fields must be a list")
    for f in fields:
        if not isinstance(f, list) or len(f) != 3:
            raise BadArg("a field is [offset, type, value]")
        off = f[0]
        if isinstance(off, bool) or not isinstance(off, int) or not 0 <= off <= MAX_BUILD_LEN:
            raise BadArg("bad field offset")
        value = field_bytes(f[1], f[2])
        if len(data) < off + len(value):
            data += bytes(off + len(value) - len(data))
        data[off : off + len(value)] = value
    if "length" in desc:
        length = get_int(desc, "length", None, 0, MAX_BUILD_LEN)
        if length < len(data):
            del data[length:]
        else:
            data += bytes(length - len(data))
    if len(data) > MAX_BUILD_LEN:
        raise BadArg("message too long")
    return bytes(data)


ACTION_KINDS = ("msg", "msgs", "raw", "drop")


def build_action(action, req=None):
    """Gives ("drop", how) or ("write", list of byte pieces, gap in seconds)."""
    if not isinstance(action, dict):
        raise BadArg("an action must be an object")
    kinds = [k for k in ACTION_KINDS if k in action]
    if len(kinds) != 1:
        raise BadArg("an action needs exactly one of msg, msgs, raw, drop")
    if kinds[0] == "drop":
        how = action["drop"]
        if how not in ("fin", "rst"):
            raise BadArg("drop is fin or rst")
        return ("drop", how)
    if kinds[0] == "msg":
        stream = frame(build_message(action["msg"], req))
    elif kinds[0] == "msgs":
        msgs = action["msgs"]
        if not isinstance(msgs, list) or not msgs:
            raise BadArg("msgs must be a non-empty list")
        stream = b"".join(frame(build_message(m, req)) for m in msgs)
    else:
        stream = parse_hex(action["raw"], "raw")
    stream = (parse_hex(action.get("prefix", ""), "prefix") + stream +
              parse_hex(action.get("suffix", ""), "suffix"))
    gap = get_int(action, "gap_ms", 20, 0, 60000) / 1000.0
    if "chunks" in action and action.get("split_after_escape"):
        raise BadArg("chunks and split_after_escape exclude each other")
    pieces = [stream]
    if "chunks" in action:
        chunks = action["chunks"]
        if not isinstance(chunks, list):
            raise BadArg("chunks must be a list")
        pieces = []
        pos = 0
        for c in chunks:
            if isinstance(c, bool) or not isinstance(c, int) or c <= 0:
                raise BadArg("a chunk is a positive byte count")
            if pos >= len(stream):
                break
            pieces.append(stream[pos : pos + c])
            pos += c
        if pos < len(stream):
            pieces.append(stream[pos:])
    elif action.get("split_after_escape"):
        i = stream.find(FRAME_ESC)
        if i < 0:
            raise BadArg("no E8 byte to split after")
        pieces = [stream[: i + 1], stream[i + 1 :]]
        pieces = [p for p in pieces if p]
    return ("write", pieces, gap)


# ---------------------------------------------------------------------------------------------
# Data connections


class DataConn:
    def __init__(self, server, sock, conn_id):
        self.server = server
        self.sock = sock
        self.id = conn_id
        self.lock = threading.Lock()  # serialises writes and the close
        self.deframer = Deframer()
        self.last_seq = None
        self.write_shut = False
        self.closed = False
        self.closed_event = threading.Event()
        self.pending_drop = None
        self.wake_r, self.wake_w = socket.socketpair()
        self.wake_r.setblocking(False)
        self.wake_w.setblocking(False)
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.thread = threading.Thread(target=self._run, name="data-%d" % conn_id, daemon=True)

    def start(self):
        self.thread.start()

    def wake(self):
        try:
            self.wake_w.send(b"x")
        except OSError:
            pass

    def usable(self):
        return not self.closed and not self.write_shut

    def write(self, pieces, gap):
        written = 0
        with self.lock:
            for n, piece in enumerate(pieces):
                if n > 0 and gap > 0:
                    time.sleep(gap)
                if self.closed or self.write_shut:
                    raise ConnClosed()
                view = memoryview(piece)
                deadline = time.monotonic() + SEND_DEADLINE_S
                while view:
                    try:
                        sent = self.sock.send(view)
                    except BlockingIOError:
                        sent = 0
                    except OSError:
                        raise ConnClosed() from None
                    view = view[sent:]
                    written += sent
                    if view:
                        if time.monotonic() > deadline:
                            raise BadArg("send stalled: the client does not read")
                        select.select([], [self.sock], [], 0.05)
        return written

    def drop(self, how):
        """Asks the reader thread to drop the link; waits until it has."""
        if self.closed:
            raise ConnClosed()
        self.pending_drop = how
        self.wake()
        if not self.closed_event.wait(5.0):
            raise BadArg("drop did not complete")

    def _close(self, reason):
        with self.lock:
            if self.closed:
                return
            self.closed = True
            try:
                self.sock.close()
            except OSError:
                pass
        self.closed_event.set()
        self.server.conn_closed(self, reason)

    def _do_drop(self, how):
        self.pending_drop = None
        if how == "rst":
            with self.lock:
                try:
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                         struct.pack("ii", 1, 0))
                except OSError:
                    pass
            self._close("reset by the server")
            return
        with self.lock:
            if not self.write_shut:
                self.write_shut = True
                try:
                    self.sock.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        self.closed_event.set()
        self.server.conn_changed()

    def _run(self):
        try:
            while not self.closed and self.server.running:
                if self.pending_drop is not None:
                    self._do_drop(self.pending_drop)
                    continue
                watch = [self.wake_r]
                if self.server.reading:
                    watch.append(self.sock)
                try:
                    ready, _, _ = select.select(watch, [], [], 0.2)
                except (OSError, ValueError):
                    self._close("select failed")
                    break
                if self.wake_r in ready:
                    try:
                        while self.wake_r.recv(4096):
                            pass
                    except OSError:
                        pass
                if self.sock not in ready:
                    continue
                try:
                    data = self.sock.recv(262144)
                except BlockingIOError:
                    continue
                except OSError:
                    self._close("reset by the client")
                    break
                if not data:
                    self._close("closed by the client")
                    break
                received = time.monotonic()
                frames, problems = self.deframer.feed(data)
                for p in problems:
                    self.server.stream_problem(self, p)
                for raw, msg, violations in frames:
                    self.server.request(self, raw, msg, violations, received)
        finally:
            self.wake_r.close()
            self.wake_w.close()


# ---------------------------------------------------------------------------------------------
# The data listener and its modes


class Listener:
    def __init__(self, server, port):
        self.server = server
        self.lock = threading.Lock()
        self.mode = "normal"
        self.fillers = []
        self.sock = self._listen(port, 64)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._run, name="accept", daemon=True)

    @staticmethod
    def _listen(port, backlog):
        # A listener just closed stays bound while the accept thread's select still holds it,
        # so a bind to the same port is retried for a moment.
        deadline = time.monotonic() + 2.0
        while True:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((HOST, port))
                s.listen(backlog)
                s.setblocking(False)
                return s
            except OSError as e:
                s.close()
                if e.errno != errno.EADDRINUSE or port == 0 or time.monotonic() > deadline:
                    raise
            time.sleep(0.02)

    def _close_current(self):
        if self.sock is not None:
            # The accept thread's select may still hold the socket and keep it listening after
            # close; a shutdown stops the listen at once, so the next connect is refused.
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            self.sock = None
        for f in self.fillers:
            f.close()
        self.fillers = []

    def set_mode(self, mode):
        if mode not in ("normal", "hang", "closed"):
            raise BadArg("mode is normal, hang or closed")
        with self.lock:
            self._close_current()
            try:
                if mode == "normal":
                    self.sock = self._listen(self.port, 64)
                elif mode == "hang":
                    self.sock = self._listen(self.port, 0)
                    self._fill_queue()
            except OSError as e:
                self._close_current()
                self.mode = "closed"
                raise BadArg("cannot listen on %d: %s" % (self.port, e)) from None
            self.mode = mode

    def _fill_queue(self):
        # Connections of our own that are never accepted fill the accept queue; once it is
        # full the kernel drops further SYNs, so the next connect neither completes nor fails.
        completed = 0
        for _ in range(16):
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            c.setblocking(False)
            self.fillers.append(c)
            c.connect_ex((HOST, self.port))
            # The first one must get in (a loaded machine may be slow); a later one that does
            # not complete shows that the queue is full.
            _, writable, _ = select.select([], [c], [], 3.0 if completed == 0 else 0.3)
            if not writable:
                if completed == 0:
                    break
                return
            completed += 1
        raise OSError("the accept queue does not fill")

    def _run(self):
        while self.server.running:
            with self.lock:
                ls = self.sock if self.mode == "normal" else None
            if ls is None:
                time.sleep(0.05)
                continue
            try:
                ready, _, _ = select.select([ls], [], [], 0.1)
            except (OSError, ValueError):
                continue
            if not ready:
                continue
            with self.lock:
                if self.sock is not ls or self.mode != "normal":
                    continue
                try:
                    sock, _ = ls.accept()
                except (BlockingIOError, OSError):
                    continue
            self.server.accepted(sock)


# ---------------------------------------------------------------------------------------------
# Timed actions


class Scheduler:
    def __init__(self, server):
        self.server = server
        self.cond = threading.Condition()
        self.heap = []
        self.order = itertools.count()
        self.thread = threading.Thread(target=self._run, name="scheduler", daemon=True)

    def add(self, due, conn, action, req):
        with self.cond:
            heapq.heappush(self.heap, (due, next(self.order), conn, action, req))
            self.cond.notify()

    def _run(self):
        while self.server.running:
            with self.cond:
                while self.server.running:
                    now = time.monotonic()
                    if self.heap and self.heap[0][0] <= now:
                        _, _, conn, action, req = heapq.heappop(self.heap)
                        break
                    timeout = (self.heap[0][0] - now) if self.heap else 0.5
                    self.cond.wait(min(timeout, 0.5))
                else:
                    return
            try:
                self.server.run_action(conn, action, req)
            except ConnClosed:
                pass
            except BadArg as e:
                log_err("action on connection %d failed: %s" % (conn.id, e))


def log_err(text):
    sys.stderr.write("kwel_server: %s\n" % text)
    sys.stderr.flush()


# ---------------------------------------------------------------------------------------------
# The server


class Rule:
    def __init__(self, rule_id, match, replies, times):
        self.id = rule_id
        self.match = match
        self.replies = replies
        self.times = times
        self.used = 0


def parse_match(cmd):
    match = {}
    for key in ("module", "cmd", "kind"):
        if key in cmd and cmd[key] is not None:
            match[key] = get_int(cmd, key, None, 0, 255)
    if "conn" in cmd and cmd["conn"] is not None:
        match["conn"] = get_int(cmd, "conn", None, 1)
    at = cmd.get("at", [])
    if not isinstance(at, list):
        raise BadArg("at must be a list")
    pairs = []
    for pair in at:
        if (not isinstance(pair, list) or len(pair) != 2 or isinstance(pair[0], bool) or
                not isinstance(pair[0], int) or pair[0] < 0):
            raise BadArg("at holds [offset, hex] pairs")
        pairs.append((pair[0], parse_hex(pair[1], "at bytes")))
    match["at"] = pairs
    return match


def matches(match, entry, msg):
    for key in ("module", "cmd", "kind", "conn"):
        if key in match and entry[key] != match[key]:
            return False
    for off, data in match["at"]:
        if msg[off : off + len(data)] != data:
            return False
    return True


class Server:
    def __init__(self, data_port, control_port, max_seconds):
        self.running = True
        self.reading = True
        self.start = time.monotonic()
        self.max_seconds = max_seconds
        self.stop_event = threading.Event()
        self.cond = threading.Condition()
        self.entries = []  # (entry dict, message bytes)
        self.stream_violations = []
        self.conns = {}
        self.next_conn = 1
        self.accepted_count = 0
        self.closed_count = 0
        self.rules = []
        self.next_rule = 1
        self.expect = Expectations()
        self.control_open = 0
        self.control_seen = False
        self.quit_requested = False
        self.scheduler = Scheduler(self)
        self.listener = Listener(self, data_port)
        self.control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.control.bind((HOST, control_port))
        self.control.listen(16)
        self.control_port = self.control.getsockname()[1]

    # --- data side ------------------------------------------------------------------------

    def accepted(self, sock):
        with self.cond:
            conn = DataConn(self, sock, self.next_conn)
            self.next_conn += 1
            self.conns[conn.id] = conn
            self.accepted_count += 1
            self.cond.notify_all()
        conn.start()

    def conn_closed(self, conn, reason):
        with self.cond:
            self.closed_count += 1
            self.cond.notify_all()
        log_err("connection %d %s" % (conn.id, reason))

    def conn_changed(self):
        with self.cond:
            self.cond.notify_all()

    def stream_problem(self, conn, problem):
        with self.cond:
            self.stream_violations.append("-: connection %d: %s" % (conn.id, problem))
            self.cond.notify_all()

    def request(self, conn, raw, msg, violations, received):
        name, problems, seq = check_request(msg, conn.last_seq, self.expect)
        if seq is not None:
            conn.last_seq = seq
        header = len(msg) >= HEADER_LEN
        with self.cond:
            entry = {
                "i": len(self.entries),
                "conn": conn.id,
                "t_ms": int((received - self.start) * 1000),
                "len": len(msg),
                "kind": msg[72] if header else None,
                "seq": seq,
                "module": msg[75] if header else None,
                "cmd": msg[76] if header else None,
                "name": name,
                "from": text_of(msg[0:36]) if header else "",
                "to": text_of(msg[36:72]) if header else "",
                "violations": violations + problems,
                "hex": msg.hex(),
                "frame": raw.hex(),
            }
            self.entries.append((entry, msg))
            rule = None
            for r in self.rules if header else []:
                if (r.times is None or r.used < r.times) and matches(r.match, entry, msg):
                    r.used += 1
                    rule = r
                    break
            self.cond.notify_all()
        if rule is None:
            return
        req = {
            "module": msg[75],
            "cmd": msg[76],
            "seq": seq,
            "from_field": msg[0:36],
            "to_field": msg[36:72],
        }
        for reply in rule.replies:
            delay = (reply.get("delay_ms") or 0) / 1000.0
            self.scheduler.add(received + delay, conn, reply, req)

    def run_action(self, conn, action, req):
        built = build_action(action, req)
        if built[0] == "drop":
            conn.drop(built[1])
            return 0
        return conn.write(built[1], built[2])

    def current_conn(self, cmd):
        """The connection a command acts on. Without `conn` it waits a moment for one, since a
        client's connect completes in the kernel before the server has accepted it."""
        timeout = get_int(cmd, "timeout_ms", 2000, 0, 3600 * 1000) / 1000.0
        deadline = time.monotonic() + timeout
        with self.cond:
            if "conn" in cmd and cmd["conn"] is not None:
                conn = self.conns.get(get_int(cmd, "conn", None, 1))
                if conn is None or not conn.usable():
                    raise BadArg("no connection")
                return conn
            while True:
                for cid in sorted(self.conns, reverse=True):
                    if self.conns[cid].usable():
                        return self.conns[cid]
                left = deadline - time.monotonic()
                if left <= 0 or not self.running:
                    raise BadArg("no connection")
                self.cond.wait(min(left, 0.5))

    def status(self):
        with self.cond:
            open_ids = [c.id for c in self.conns.values() if not c.closed]
            current = None
            for cid in sorted(self.conns, reverse=True):
                if self.conns[cid].usable():
                    current = cid
                    break
            return {
                "ok": True,
                "accepted": self.accepted_count,
                "closed": self.closed_count,
                "open": open_ids,
                "current": current,
                "requests": len(self.entries),
                "listen": self.listener.mode,
                "reading": self.reading,
            }

    # --- commands -------------------------------------------------------------------------

    def command(self, cmd):
        if not isinstance(cmd, dict):
            raise BadArg("a command must be a JSON object")
        op = cmd.get("op")
        handler = getattr(self, "op_" + op, None) if isinstance(op, str) else None
        if handler is None:
            raise BadArg("unknown op %r" % (op,))
        return handler(cmd)

    def op_ping(self, cmd):
        return {"ok": True}

    def op_expect(self, cmd):
        from_field = self.expect.from_field
        first_seq = self.expect.first_seq
        if "from" in cmd:
            from_field = None if cmd["from"] is None else fixed_text(get_text(cmd, "from"), 36)
        if "first_seq" in cmd:
            first_seq = (None if cmd["first_seq"] is None else
                         get_int(cmd, "first_seq", None, 0, 65535))
        self.expect.from_field = from_field
        self.expect.first_seq = first_seq
        return {"ok": True}

    def op_on(self, cmd):
        match = parse_match(cmd)
        replies = cmd.get("replies", [])
        if not isinstance(replies, list):
            raise BadArg("replies must be a list")
        probe = {"module": 0, "cmd": 1, "seq": 101, "from_field": bytes(36),
                 "to_field": bytes(36)}
        for reply in replies:
            build_action(reply, probe)
            get_int(reply, "delay_ms", 0, 0, 3600 * 1000)
        times = None
        if cmd.get("times") is not None:
            times = get_int(cmd, "times", None, 0)
        with self.cond:
            rule = Rule(self.next_rule, match, replies, times)
            self.next_rule += 1
            self.rules.append(rule)
        return {"ok": True, "rule": rule.id}

    def op_off(self, cmd):
        with self.cond:
            if cmd.get("rule") is None:
                self.rules = []
            else:
                rid = get_int(cmd, "rule", None)
                if not any(r.id == rid for r in self.rules):
                    raise BadArg("no rule %d" % rid)
                self.rules = [r for r in self.rules if r.id != rid]
        return {"ok": True}

    def op_send(self, cmd):
        conn = self.current_conn(cmd)
        action = {k: v for k, v in cmd.items() if k not in ("op", "id", "conn")}
        built = build_action(action)
        if built[0] == "drop":
            raise BadArg("use the drop op")
        delay = get_int(cmd, "delay_ms", 0, 0, 3600 * 1000)
        if delay > 0:
            self.scheduler.add(time.monotonic() + delay / 1000.0, conn, action, None)
            return {"ok": True, "scheduled": True}
        try:
            return {"ok": True, "bytes": conn.write(built[1], built[2])}
        except ConnClosed:
            raise BadArg("no connection") from None

    def op_drop(self, cmd):
        how = cmd.get("how")
        if how not in ("fin", "rst"):
            raise BadArg("how is fin or rst")
        self.current_conn(cmd).drop(how)
        return {"ok": True}

    def op_reading(self, cmd):
        on = cmd.get("on")
        if not isinstance(on, bool):
            raise BadArg("on must be true or false")
        self.reading = on
        with self.cond:
            conns = list(self.conns.values())
        for c in conns:
            c.wake()
        return {"ok": True}

    def op_listen(self, cmd):
        self.listener.set_mode(cmd.get("mode"))
        return {"ok": True}

    def op_frame(self, cmd):
        msg = build_message(cmd.get("msg"))
        return {"ok": True, "msg": msg.hex(), "frame": frame(msg).hex()}

    def op_status(self, cmd):
        return self.status()

    def _wait_until(self, cmd, pred):
        timeout = get_int(cmd, "timeout_ms", 5000, 0, 3600 * 1000) / 1000.0
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                result = pred()
                if result is not None:
                    return result
                left = deadline - time.monotonic()
                if left <= 0 or not self.running:
                    return {"ok": False, "error": "timeout"}
                self.cond.wait(min(left, 0.5))

    def op_wait_conn(self, cmd):
        if ("accepted" in cmd) == ("closed" in cmd):
            raise BadArg("give accepted or closed")
        key = "accepted" if "accepted" in cmd else "closed"
        want = get_int(cmd, key, None, 0)

        def done():
            have = self.accepted_count if key == "accepted" else self.closed_count
            return self.status() if have >= want else None

        return self._wait_until(cmd, done)

    def op_wait(self, cmd):
        match = parse_match(cmd)
        start = get_int(cmd, "from", 0, 0)
        count = get_int(cmd, "count", 1, 1)

        def found():
            n = 0
            for entry, msg in self.entries[start:]:
                if matches(match, entry, msg):
                    n += 1
                    if n == count:
                        return {"ok": True, "entry": entry}
            return None

        return self._wait_until(cmd, found)

    def op_log(self, cmd):
        start = get_int(cmd, "from", 0, 0)
        with self.cond:
            return {"ok": True, "entries": [e for e, _ in self.entries[start:]]}

    def op_violations(self, cmd):
        with self.cond:
            out = list(self.stream_violations)
            for entry, _ in self.entries:
                out.extend("%d: %s" % (entry["i"], v) for v in entry["violations"])
        return {"ok": True, "violations": out}

    def op_quit(self, cmd):
        self.quit_requested = True
        return {"ok": True}

    # --- control side ---------------------------------------------------------------------

    def handle_line(self, line):
        cmd_id = None
        try:
            cmd = json.loads(line)
            if isinstance(cmd, dict):
                cmd_id = cmd.get("id")
            reply = self.command(cmd)
        except BadArg as e:
            reply = {"ok": False, "error": str(e)}
        except ValueError as e:
            reply = {"ok": False, "error": "bad JSON: %s" % e}
        except ConnClosed:
            reply = {"ok": False, "error": "no connection"}
        except Exception as e:  # a fault here must not take the control connection down
            reply = {"ok": False, "error": "internal: %r" % e}
        if cmd_id is not None:
            reply = dict(reply)
            reply["id"] = cmd_id
        return json.dumps(reply, separators=(",", ":"), ensure_ascii=True)

    def control_accept_loop(self):
        while self.running:
            try:
                ready, _, _ = select.select([self.control], [], [], 0.2)
            except (OSError, ValueError):
                return
            if not ready:
                continue
            try:
                sock, _ = self.control.accept()
            except OSError:
                continue
            with self.cond:
                self.control_open += 1
                self.control_seen = True
            threading.Thread(target=self.control_conn, args=(sock,), daemon=True).start()

    def control_conn(self, sock):
        buf = bytearray()
        try:
            while self.running:
                ready, _, _ = select.select([sock], [], [], 0.2)
                if not ready:
                    continue
                data = sock.recv(65536)
                if not data:
                    break
                buf += data
                while True:
                    nl = buf.find(b"\n")
                    if nl < 0:
                        break
                    line = bytes(buf[:nl]).strip()
                    del buf[: nl + 1]
                    if not line:
                        continue
                    sock.sendall(self.handle_line(line.decode("utf-8", "replace")).encode()
                                 + b"\n")
                    if self.quit_requested:
                        self.stop_event.set()
                if len(buf) > MAX_CONTROL_LINE:
                    sock.sendall(b'{"ok":false,"error":"line too long"}\n')
                    break
        except OSError:
            pass
        finally:
            sock.close()
            with self.cond:
                self.control_open -= 1
                last = self.control_open == 0
            if last:
                self.stop_event.set()

    def run_script(self, path):
        with open(path, encoding="utf-8") as f:
            commands = json.load(f)
        if not isinstance(commands, list):
            raise BadArg("a script is a JSON array of commands")
        for cmd in commands:
            reply = json.loads(self.handle_line(json.dumps(cmd)))
            if not reply.get("ok"):
                raise BadArg(json.dumps(reply))
            if self.quit_requested:
                raise BadArg("quit in a script")

    def serve(self):
        self.scheduler.thread.start()
        self.listener.thread.start()
        threading.Thread(target=self.control_accept_loop, name="control", daemon=True).start()
        parent = os.getppid()
        while not self.stop_event.wait(0.2):
            if os.getppid() != parent:
                break
            if time.monotonic() - self.start > self.max_seconds:
                log_err("running longer than %d s, exiting" % self.max_seconds)
                break
        self.running = False


def main(argv=None):
    parser = argparse.ArgumentParser(description="KWEL protocol test server")
    parser.add_argument("--port", type=int, default=0, help="data port (0: pick one)")
    parser.add_argument("--control-port", type=int, default=0, help="control port (0: pick one)")
    parser.add_argument("--script", help="JSON array of control commands to run first")
    parser.add_argument("--max-seconds", type=int, default=300,
                        help="exit after this many seconds")
    args = parser.parse_args(argv)
    try:
        server = Server(args.port, args.control_port, args.max_seconds)
    except OSError as e:
        log_err("BIND ERROR %s" % e)
        return 2
    if args.script:
        try:
            server.run_script(args.script)
        except (OSError, ValueError, BadArg) as e:
            sys.stderr.write("SCRIPT ERROR %s\n" % e)
            sys.stderr.flush()
            return 2

    def on_signal(signum, frame_):
        server.stop_event.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    sys.stdout.write("READY data=%d control=%d\n" % (server.listener.port, server.control_port))
    sys.stdout.flush()
    server.serve()
    return 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)
