#!/usr/bin/env python3
"""The local peers of the main job (tools/zekhost/scripts/main_job.zek), started together and
judged together; scripts/demo and the zekhost tests run the job against them.

  main_job_peers.py --work DIR [--max-seconds S]

Starts on 127.0.0.1:
  - the far end's media: tests/peers/rtp_peer.py, receiving from the media session's port
    (30300 in a fresh module, or the port 2 or 4 above it when that is taken);
  - sipp as the B2BUA and its registrar (tests/peers/sipp/control/b2bua_call.xml, which checks
    every request of the call), answering with the far end's address, for two calls of the
    scenario (the registration and the call);
  - the KWEL test server: it accepts the login (the answer names sipp's port as the B2BUA's SIP
    port), answers the friend list, and answers an instant message with one from bob.

Prints "READY kwel=<port> b2bua=<port>" once all three listen, then waits until sipp and the
far end have ended (at most --max-seconds) and the client has closed its KWEL link, and prints
the verdict of each peer and "peers: OK" or "peers: FAILED". Exits 0 when every peer was
satisfied: sipp exited 0, the KWEL test server saw no violation, and the far end heard more
than 50 audio packets, mostly the 1 kHz tone, and three telephone-event ends without errors.
Its files (logs, the far end's report) stay in DIR. SIGTERM ends the peers.
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION_PORTS = "30300,30302,30304"

children = []


def stop_children(*_):
    for p in children:
        if p.poll() is None:
            p.terminate()
    for p in children:
        try:
            p.wait(timeout=3)
        except subprocess.TimeoutExpired:
            p.kill()
    sys.exit(143)


def free_udp_port(even=False):
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if not even:
            return port
        if port % 2 == 0 and port < 65535:
            t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                t.bind(("127.0.0.1", port + 1))
                return port
            except OSError:
                pass
            finally:
                t.close()


def udp_bound(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
        return False
    except OSError:
        return True
    finally:
        s.close()


def wait_until(cond, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.02)
    return cond()


def start(argv, log):
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=open(log, "w"),
                         stderr=subprocess.STDOUT)
    children.append(p)
    return p


def start_far_end(work, seconds):
    far = free_udp_port(even=True)
    p = start([sys.executable, os.path.join(HERE, "rtp_peer.py"), "--port", str(far),
               "--remote", SESSION_PORTS, "--send", "none", "--duration", str(seconds),
               "--report", os.path.join(work, "rtp.json")], os.path.join(work, "rtp.log"))
    if not wait_until(lambda: "ready" in open(os.path.join(work, "rtp.log")).read()
                      or p.poll() is not None, 20) or p.poll() is not None:
        sys.exit("main_job_peers: the far end did not start")
    return far, p


def start_sipp(work, far, seconds):
    answer = "".join(line + "\n" for line in [
        "v=0", "o=- 7 7 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1", "t=0 0",
        "m=audio %d RTP/AVP 0 101" % far, "a=rtpmap:101 telephone-event/8000",
        "a=fmtp:101 0-15", "a=sendrecv"])
    scenario = os.path.join(work, "b2bua_call.xml")
    with open(os.path.join(HERE, "sipp", "control", "b2bua_call.xml")) as f:
        text = f.read().replace("{answer}", answer)
    with open(scenario, "w") as f:
        f.write(text)
    # A port taken between the choice and sipp's bind makes sipp exit: another port then.
    for _ in range(5):
        port = free_udp_port()
        p = start(["sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", str(port), "-m", "2",
                   "-timeout", "%ds" % seconds, "-timeout_error", "-nostdin", "-trace_msg",
                   "-message_file", os.path.join(work, "sipp.msg")],
                  os.path.join(work, "sipp.log"))
        if wait_until(lambda: p.poll() is not None or udp_bound(port), 20) and p.poll() is None:
            return port, p
        children.remove(p)
    sys.exit("main_job_peers: sipp did not start")


def start_kwel(work, b2bua, seconds):
    rules = [
        {"op": "on", "module": 0, "cmd": 1, "at": [[77, "00"]],
         "replies": [{"msg": {"template": "login", "port": b2bua}}]},
        {"op": "on", "module": 0, "cmd": 5, "replies": [{"msg": {"template": "result"}}]},
        {"op": "on", "module": 0, "cmd": 129,
         "replies": [{"delay_ms": 100, "msg": {"kind": 2, "module": 0, "cmd": 129, "fields": [
             [77, "text:48", "bob"], [125, "text:48", "1001"], [178, "i16", 3],
             [180, "text:3", "hi!"]]}}]},
    ]
    script = os.path.join(work, "kwel.json")
    with open(script, "w") as f:
        json.dump(rules, f)
    out = os.path.join(work, "kwel.out")
    p = subprocess.Popen([sys.executable, os.path.join(HERE, "kwel_server.py"),
                          "--max-seconds", str(seconds + 30), "--script", script],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=open(os.path.join(work, "kwel.err"), "w"), text=True)
    children.append(p)
    line = p.stdout.readline()
    if not line.startswith("READY "):
        sys.exit("main_job_peers: the KWEL test server did not start: " + line.strip())
    ports = dict(kv.split("=") for kv in line.split()[1:])
    control = socket.create_connection(("127.0.0.1", int(ports["control"])))
    return int(ports["data"]), control.makefile("rw"), p


def command(ctl, cmd):
    ctl.write(json.dumps(cmd) + "\n")
    ctl.flush()
    return json.loads(ctl.readline() or '{"ok":false,"error":"no reply"}')


def far_end_verdict(work):
    try:
        with open(os.path.join(work, "rtp.json")) as f:
            r = json.load(f)
    except (OSError, ValueError) as e:
        return False, "no report (%s)" % e
    audio = [p for p in r["rtp"] if p["pt"] == 0]
    events = [p for p in r["rtp"] if p["pt"] == 101]
    ends = sum(1 for p in events if p["event"].get("end"))
    share = r["tone_share"].get("0", 0)
    text = ("%d audio packets from port %s, 1 kHz share %.2f, %d telephone-event packets "
            "(%d ends), %d errors" % (len(audio), r.get("remote"), share, len(events), ends,
                                      len(r["errors"])))
    return len(audio) > 50 and share > 0.8 and ends == 3 and not r["errors"], text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True, help="folder for the peers' files")
    ap.add_argument("--max-seconds", type=int, default=60)
    a = ap.parse_args()
    signal.signal(signal.SIGTERM, stop_children)
    signal.signal(signal.SIGINT, stop_children)

    far, rtp = start_far_end(a.work, a.max_seconds)
    b2bua, sipp = start_sipp(a.work, far, a.max_seconds)
    kwel, ctl, kwel_proc = start_kwel(a.work, b2bua, a.max_seconds)
    print("READY kwel=%d b2bua=%d" % (kwel, b2bua), flush=True)

    end = time.monotonic() + a.max_seconds + 5
    for p in (sipp, rtp):
        try:
            p.wait(timeout=max(1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.terminate()
            p.wait()
    closed = command(ctl, {"op": "wait_conn", "closed": 1, "timeout_ms": 10000})
    violations = command(ctl, {"op": "violations"}).get("violations", ["no reply"])
    requests = command(ctl, {"op": "status"}).get("requests", 0)
    command(ctl, {"op": "quit"})
    kwel_proc.wait(timeout=10)

    far_ok, far_text = far_end_verdict(a.work)
    kwel_ok = closed.get("ok") is True and not violations
    print("KWEL test server   127.0.0.1:%d, %d requests, link %s, violations: %s"
          % (kwel, requests, "closed" if closed.get("ok") else "not closed",
             "; ".join(violations) or "none"))
    print("B2BUA              sipp on 127.0.0.1:%d, exit status %d (every request checked)"
          % (b2bua, sipp.returncode))
    print("far end heard      " + far_text)
    ok = sipp.returncode == 0 and kwel_ok and far_ok
    if sipp.returncode != 0:
        with open(os.path.join(a.work, "sipp.log")) as f:
            print("sipp said: " + f.read()[-2000:])
    print("peers: OK" if ok else "peers: FAILED", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
