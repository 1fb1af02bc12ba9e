#!/usr/bin/env python3
"""RTP test peer (RFC 3550, RFC 3551, RFC 4733, ITU-T G.711), Python standard library only.

Binds RTP on 127.0.0.1:--port and RTCP on --port + 1, sends from the RTP port it binds, and
writes what arrived from the session's ports (--remote and --remote + 1) as JSON to --report
when it ends. --remote may list the ports the session can have taken (a session moves up when
its port is in use): the first of them whose RTP arrives is the session's, named in the report
as "remote". It ends after --duration seconds, or shortly after an RTCP BYE arrives. Prints
"ready <port>" once both sockets are bound, and "rtcp <types>" for each RTCP compound. Exits
1 when an RTP packet of the session failed its checks ("errors") or an RTCP compound of it was
not valid, 0 otherwise.

Sending (--send):
  none                      nothing
  tone                      --hz tone frames of 20 ms in --codec pcma|pcmu (PT 8 / 0)
  frames                    raw 16-bit PCM frames (PT 98), frame i filled with the value i + 1,
                            sent in the order --order gives (comma-separated frame numbers)
--count frames are sent (tone), one every --interval-ms, starting --delay-ms after ready.

Every RTCP compound is reported with its reporter's SSRC, its reception report blocks (RFC 3550
6.4.1, the cumulative loss sign-extended from 24 bits) and the SSRCs its BYE names; the report
also holds the peer's own SSRC and first sequence number. With --until-report the peer also
ends shortly after a report block about its stream names the highest sequence number it sent.
"""

import argparse
import json
import math
import random
import select
import socket
import struct
import sys
import time


# ---- G.711 from the standard's segment description ----

def alaw_decode(code):
    c = code ^ 0x55
    seg = (c >> 4) & 7
    q = c & 15
    if seg == 0:
        mag = (2 * q + 1) * 8
    else:
        mag = ((16 + q) * (1 << seg) + (1 << (seg - 1))) * 8
    return mag if c & 0x80 else -mag


def ulaw_decode(code):
    c = ~code & 0xFF
    seg = (c >> 4) & 7
    q = c & 15
    biased = (32 << seg) + q * (2 << seg) + (1 << seg)
    mag = 4 * (biased - 33)
    return -mag if c & 0x80 else mag


def alaw_encode(x):
    v = x >> 3
    positive = v >= 0
    m = v if positive else -v - 1
    seg = 0
    while seg < 7 and m >= (32 << seg):
        seg += 1
    step = 2 if seg == 0 else (1 << seg)
    base = 0 if seg == 0 else (16 << seg)
    q = min((m - base) // step, 15)
    return ((0x80 if positive else 0) | (seg << 4) | q) ^ 0x55


def ulaw_encode(x):
    v = x >> 2
    negative = v < 0
    m = min(-v if negative else v, 8159) + 33
    seg = 0
    while seg < 7 and m >= (64 << seg):
        seg += 1
    q = min((m - (32 << seg)) >> (seg + 1), 15)
    return ~((0x80 if negative else 0) | (seg << 4) | q) & 0xFF


def tone_share(samples, hz):
    """Share of the power at one frequency (Goertzel)."""
    if not samples:
        return 0.0
    c = 2 * math.cos(2 * math.pi * hz / 8000)
    s1 = s2 = total = 0.0
    for x in samples:
        s0 = x + c * s1 - s2
        s2, s1 = s1, s0
        total += x * x
    p = s1 * s1 + s2 * s2 - c * s1 * s2
    return 2 * p / (total * len(samples)) if total > 0 else 0.0


# ---- RTP and RTCP ----

def parse_rtp(data):
    """Validates per RFC 3550 5.1 / A.1; returns a dict or an error text."""
    if len(data) < 12:
        return "short"
    b0, b1, seq, ts, ssrc = struct.unpack("!BBHII", data[:12])
    if b0 >> 6 != 2:
        return "version"
    cc = b0 & 15
    off = 12 + 4 * cc
    if off > len(data):
        return "csrc"
    if b0 & 0x10:
        if off + 4 > len(data):
            return "extension"
        off += 4 + 4 * struct.unpack("!H", data[off + 2:off + 4])[0]
        if off > len(data):
            return "extension"
    end = len(data)
    if b0 & 0x20:
        pad = data[-1]
        if pad == 0 or pad > end - off:
            return "padding"
        end -= pad
    return {"m": bool(b1 & 0x80), "pt": b1 & 0x7F, "seq": seq, "ts": ts, "ssrc": ssrc,
            "payload": data[off:end]}


EVENT_KEYS = "0123456789*#ABCD"


def parse_event(payload):
    """RFC 4733 2.3: event, E bit, reserved bit, volume, duration."""
    if len(payload) < 4:
        return {"error": "short"}
    event, flags, duration = struct.unpack("!BBH", payload[:4])
    return {"code": event, "key": EVENT_KEYS[event] if event < 16 else None,
            "end": bool(flags & 0x80), "reserved": bool(flags & 0x40), "volume": flags & 0x3F,
            "duration": duration}


def parse_report_blocks(body, first, count):
    """Reception report blocks of an SR or RR (RFC 3550 6.4.1): 24 bytes each."""
    blocks = []
    for i in range(count):
        off = first + 24 * i
        if off + 24 > len(body):
            return None
        ssrc, word, highest, jitter, lsr, dlsr = struct.unpack("!IIIIII", body[off:off + 24])
        lost = word & 0xFFFFFF
        if lost & 0x800000:  # 24-bit two's complement
            lost -= 1 << 24
        blocks.append({"ssrc": ssrc, "fraction": word >> 24, "lost": lost, "highest": highest,
                       "jitter": jitter, "lsr": lsr, "dlsr": dlsr})
    return blocks


def parse_rtcp(data):
    """Types, reporter, report blocks, CNAME and BYE of a compound (RFC 3550 6, A.2)."""
    out = {"types": [], "cname": None, "bye": False, "valid": True, "packets": None,
           "reporter": None, "blocks": [], "bye_ssrcs": []}
    if len(data) < 8 or (data[0] >> 6) != 2 or data[1] not in (200, 201) or data[0] & 0x20:
        out["valid"] = False
    off = 0
    while off + 4 <= len(data):
        b0, pt, length = struct.unpack("!BBH", data[off:off + 4])
        size = 4 * (length + 1)
        if off + size > len(data):
            out["valid"] = False
            break
        out["types"].append(pt)
        body = data[off:off + size]
        if pt == 200 and size >= 28:
            out["packets"], out["octets"] = struct.unpack("!II", body[20:28])
        if pt in (200, 201) and size >= 8:
            out["reporter"] = struct.unpack("!I", body[4:8])[0]
            blocks = parse_report_blocks(body, 28 if pt == 200 else 8, b0 & 0x1F)
            if blocks is None:
                out["valid"] = False
            else:
                out["blocks"].extend(blocks)
        if pt == 202 and size >= 10 and body[8] == 1:
            n = body[9]
            out["cname"] = body[10:10 + n].decode("ascii", "replace")
        if pt == 203:
            out["bye"] = True
            for i in range(b0 & 0x1F):
                if 8 + 4 * i <= size:
                    out["bye_ssrcs"].append(struct.unpack("!I", body[4 + 4 * i:8 + 4 * i])[0])
        off += size
    if off != len(data):
        out["valid"] = False
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--remote", required=True,
                    help="the session's RTP port, or the ports it may have taken, comma-separated: "
                         "the first of them whose RTP arrives is the session's")
    ap.add_argument("--send", default="none", choices=["none", "tone", "frames"])
    ap.add_argument("--hz", type=float, default=1000)
    ap.add_argument("--codec", default="pcma", choices=["pcma", "pcmu"])
    ap.add_argument("--count", type=int, default=50)
    ap.add_argument("--order", default="")
    ap.add_argument("--interval-ms", type=float, default=20)
    ap.add_argument("--delay-ms", type=float, default=0)
    ap.add_argument("--first-seq", type=int, default=None)
    ap.add_argument("--duration", type=float, default=5)
    ap.add_argument("--analyze-hz", type=float, default=1000)
    ap.add_argument("--event-pt", type=int, default=101,
                    help="payload type read as RFC 4733 telephone events")
    ap.add_argument("--until-report", action="store_true",
                    help="end once a report block covers the whole stream sent")
    ap.add_argument("--report", required=True)
    a = ap.parse_args()

    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp.bind(("127.0.0.1", a.port))
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp.bind(("127.0.0.1", a.port + 1))
    candidates = [int(p) for p in a.remote.split(",")]
    remote = candidates[0] if len(candidates) == 1 else None
    dest = ("127.0.0.1", candidates[0])
    print("ready", a.port, flush=True)

    # What to send: (payload type, payload) per packet.
    plan = []
    if a.send == "tone":
        enc, pt = (alaw_encode, 8) if a.codec == "pcma" else (ulaw_encode, 0)
        n = 0
        for _ in range(a.count):
            frame = bytes(enc(int(round(8000 * math.sin(2 * math.pi * a.hz * (n + i) / 8000))))
                          for i in range(160))
            n += 160
            plan.append((None, pt, frame))
    elif a.send == "frames":
        for tok in a.order.split(","):
            if tok.strip():
                i = int(tok)
                plan.append((i, 98, struct.pack("<h", i + 1) * 160))

    ssrc = random.getrandbits(32)
    seq0 = a.first_seq if a.first_seq is not None else random.getrandbits(16)
    ts0 = random.getrandbits(32)

    # The highest sequence number of the stream: frame numbers fix sequence numbers.
    top = (seq0 + max((k if k is not None else i) for i, (k, _, _) in enumerate(plan))) & 0xFFFF \
        if plan else None

    received, rtcp_seen, errors = [], [], []
    foreign = 0
    start = time.monotonic()
    next_send = start + a.delay_ms / 1000.0
    sent = 0
    bye_seen = False
    end_at = None  # when the BYE, or with --until-report the covering block, arrived
    while True:
        now = time.monotonic()
        if now - start > a.duration or (end_at is not None and now - end_at > 0.3):
            break
        if sent < len(plan) and now >= next_send:
            frame_no, pt, payload = plan[sent]
            # In frames mode a frame's number fixes its sequence number and timestamp, so a
            # reordered or repeated frame keeps them.
            k = frame_no if frame_no is not None else sent
            hdr = struct.pack("!BBHII", 0x80, pt, (seq0 + k) & 0xFFFF,
                              (ts0 + 160 * k) & 0xFFFFFFFF, ssrc)
            rtp.sendto(hdr + payload, dest)
            sent += 1
            next_send += a.interval_ms / 1000.0
        timeout = max(0.0, min(0.05, next_send - time.monotonic())) if sent < len(plan) else 0.05
        r, _, _ = select.select([rtp, rtcp], [], [], timeout)
        for s in r:
            data, src = s.recvfrom(65536)
            t = time.monotonic() - start
            # Only the session under test: RTP from its RTP port, RTCP from the next one.
            # Anything else (another test's stream reaching a reused port) is counted apart.
            if remote is None and s is rtp and src[0] == "127.0.0.1" and src[1] in candidates:
                remote = src[1]
                dest = ("127.0.0.1", remote)
            if remote is None or src != ("127.0.0.1", remote + (0 if s is rtp else 1)):
                foreign += 1
                continue
            if s is rtp:
                p = parse_rtp(data)
                if isinstance(p, str):
                    errors.append(p)
                    continue
                entry = {"t": t, "m": p["m"], "pt": p["pt"], "seq": p["seq"], "ts": p["ts"],
                         "ssrc": p["ssrc"], "len": len(p["payload"]),
                         "payload": p["payload"].hex()}
                if p["pt"] == a.event_pt:
                    entry["event"] = parse_event(p["payload"])
                received.append(entry)
            else:
                c = parse_rtcp(data)
                c["t"] = t
                rtcp_seen.append(c)
                print("rtcp", ",".join(str(x) for x in c["types"]), flush=True)
                covered = any(b["ssrc"] == ssrc and b["highest"] & 0xFFFF == top
                              for b in c["blocks"])
                bye_seen = bye_seen or c["bye"]
                if end_at is None and (c["bye"] or (a.until_report and sent == len(plan)
                                                    and covered)):
                    end_at = time.monotonic()

    # Decoded tone per G.711 payload type.
    shares = {}
    for pt, dec in ((8, alaw_decode), (0, ulaw_decode)):
        pcm = []
        for p in received:
            if p["pt"] == pt:
                pcm.extend(dec(b) for b in bytes.fromhex(p["payload"]))
        if pcm:
            shares[str(pt)] = tone_share(pcm, a.analyze_hz)
    report = {"sent": sent, "rtp": received, "rtcp": rtcp_seen, "errors": errors,
              "tone_share": shares, "bye": bye_seen, "foreign": foreign,
              "ssrc": ssrc, "first_seq": seq0, "remote": remote}
    with open(a.report, "w") as f:
        json.dump(report, f)
    return 1 if errors or not all(c["valid"] for c in rtcp_seen) else 0


if __name__ == "__main__":
    sys.exit(main())
