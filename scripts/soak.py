#!/usr/bin/env python3
"""Runs orlund on the simulated camera for a long time under a browser-like
load and checks what it wrote.  Started by scripts/soak, which builds first.

The program runs at 500 frames per second with detection on; movie recording
and CSV saving are switched on and off every minute; eight simulated browsers
open the event stream, acknowledge frames as the page does (at most ten per
second) and leave and come back at random (seeded, so every run is the same).
Every minute one line gives the program's resident memory, its open
descriptors, frames received / dropped and files written.  Each movie is
checked as soon as the program has closed it and is then deleted (the disk
cannot hold an hour of them); CSV files and snapshots are kept and checked at
the end.  Exit status 1 if any check failed.
"""

import argparse
import base64
import calendar
import glob
import http.client
import json
import os
import random
import re
import secrets
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

FPS = 500
BROWSERS = 8
STAY = (5.0, 60.0)  # seconds a browser keeps its page open
AWAY = (0.2, 3.0)  # seconds before it comes back
ACK_SPACING = 0.1  # the page draws at most ten frames per second
STALL = 10.0  # a connected page without a frame this long is stalled
CSV_HEADER = "timestamp,frame,x_px,y_px,slope,led_1,led_2,led_3"


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


# ---------------------------------------------------------------- event stream


class EventStream:
    """One server-sent event stream over a plain socket, as the page opens
    it: GET /orlund-events with the cookie it has (if any)."""

    def __init__(self, port, cookie=None, timeout=30.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        head = f"GET /orlund-events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: text/event-stream\r\n"
        if cookie:
            head += f"Cookie: {cookie}\r\n"
        self.sock.sendall((head + "\r\n").encode())
        raw = b""
        while b"\r\n\r\n" not in raw:
            got = self.sock.recv(65536)
            if not got:
                raise ConnectionError("event stream closed before its head")
            raw += got
        head, _, rest = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        if not lines[0].startswith("HTTP/1.1 200"):
            raise ConnectionError("event stream answered " + lines[0])
        self.cookie = None
        self.chunked = False
        for line in lines[1:]:
            name, _, value = line.partition(":")
            name, value = name.strip().lower(), value.strip()
            if name == "set-cookie":
                self.cookie = value.split(";")[0]
            if name == "transfer-encoding" and "chunked" in value.lower():
                self.chunked = True
        self.raw = b""  # bytes as received (chunk framing included)
        self.body = b""  # the stream's own bytes
        self._feed(rest)

    def _feed(self, data):
        if not self.chunked:
            self.body += data
            return
        self.raw += data
        while True:
            end = self.raw.find(b"\r\n")
            if end < 0:
                return
            size = int(self.raw[:end].split(b";")[0], 16)
            if size == 0:
                raise ConnectionError("event stream ended")
            if len(self.raw) < end + 2 + size + 2:
                return
            self.body += self.raw[end + 2 : end + 2 + size]
            self.raw = self.raw[end + 2 + size + 2 :]

    def next_event(self, timeout):
        """(event name, data text), or None when nothing came in `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            at = self.body.find(b"\n\n")
            if at >= 0:
                block, self.body = self.body[:at].decode(), self.body[at + 2 :]
                name, data = "message", []
                for line in block.split("\n"):
                    if line.startswith("event:"):
                        name = line[6:].strip()
                    elif line.startswith("data:"):
                        data.append(line[5:].lstrip(" ") if line.startswith("data: ") else line[5:])
                return name, "\n".join(data)
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                got = self.sock.recv(262144)
            except socket.timeout:
                return None
            if not got:
                raise ConnectionError("event stream closed by the program")
            self._feed(got)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Poster:
    """POST /callback on one kept-alive connection, as the page's fetch does."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def post(self, cookie, body):
        data = json.dumps(body, separators=(",", ":")).encode()
        for attempt in (0, 1):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                self.conn.request("POST", "/callback", data, {"Cookie": cookie, "Content-Type": "application/json"})
                r = self.conn.getresponse()
                r.read()
                return r.status
            except (OSError, http.client.HTTPException):
                self.close()
                if attempt:
                    raise
        return None

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


# ---------------------------------------------------------------- browsers


class Counters:
    def __init__(self):
        self.lock = threading.Lock()
        self.frames = 0  # framewire events received by all browsers
        self.bad_frames = 0  # events whose JPEG or record was not whole
        self.acks = 0
        self.ack_failures = 0
        self.connects = 0
        self.errors = 0  # connections that failed other than by our leaving
        self.stalls = 0  # a connected page without a frame for STALL seconds
        self.max_fno = -1
        self.max_fno_at = 0.0  # wall-clock time the highest frame number arrived
        self.last_error = ""

    def add(self, **kw):
        with self.lock:
            for k, v in kw.items():
                setattr(self, k, getattr(self, k) + v)

    def saw_fno(self, fno):
        with self.lock:
            if fno > self.max_fno:
                self.max_fno, self.max_fno_at = fno, time.time()


def jpeg_whole(url):
    prefix = "data:image/jpeg;base64,"
    if not url.startswith(prefix):
        return False
    try:
        jpg = base64.b64decode(url[len(prefix) :], validate=True)
    except ValueError:
        return False
    return jpg[:2] == b"\xff\xd8" and jpg[-2:] == b"\xff\xd9"


class Browser(threading.Thread):
    def __init__(self, index, port, seed, counters, stop, ending):
        super().__init__(name=f"browser{index}", daemon=True)
        self.index, self.port, self.counters, self.stop, self.ending = index, port, counters, stop, ending
        self.rng = random.Random(seed * 1000 + index)
        self.cookie = None

    def run(self):
        poster = Poster(self.port)
        while not self.stop.is_set():
            leave_at = time.monotonic() + self.rng.uniform(*STAY)
            stream = None
            try:
                stream = EventStream(self.port, self.cookie)
                self.cookie = stream.cookie or self.cookie
                self.counters.add(connects=1)
                self.visit(stream, poster, leave_at)
            except (OSError, ConnectionError, ValueError, http.client.HTTPException) as e:
                if self.ending.is_set():
                    break  # the program is shutting down
                self.counters.add(errors=1)
                with self.counters.lock:
                    self.counters.last_error = f"{self.name}: {e!r}"
            finally:
                if stream:
                    stream.close()
            self.stop.wait(self.rng.uniform(*AWAY))
        poster.close()

    def visit(self, stream, poster, leave_at):
        last_draw = last_ack = 0.0
        last_frame = time.monotonic()
        while not self.stop.is_set():
            now = time.monotonic()
            if now >= leave_at:
                return
            ev = stream.next_event(min(leave_at - now, 1.0))
            now = time.monotonic()
            if ev is None:
                if now - last_frame > STALL:
                    self.counters.add(stalls=1)
                    last_frame = now
                continue
            name, data = ev
            if name != "framewire":
                continue
            last_frame = now
            rec = json.loads(data)
            whole = jpeg_whole(rec.get("firehose_frame_data_url", "")) and isinstance(rec.get("fno"), int)
            self.counters.add(frames=1, bad_frames=0 if whole else 1)
            if isinstance(rec.get("fno"), int):
                self.counters.saw_fno(rec["fno"])
            # Drawn now; acknowledged, with the record as received, no
            # sooner than 100 ms after the previous drawing and the previous
            # acknowledgement.
            wait = max(last_draw, last_ack) + ACK_SPACING - now
            last_draw = now
            if wait > 0:
                if now + wait >= leave_at:
                    return  # the page is closed before its acknowledgement
                time.sleep(wait)
            last_ack = time.monotonic()
            args = {k: rec.get(k) for k in ("found_points", "valid_display", "fno", "ts_rfc3339", "ck", "name")}
            status = poster.post(stream.cookie or self.cookie, {"name": "firehose_callback", "args": args})
            if self.ending.is_set():
                return
            self.counters.add(acks=1, ack_failures=0 if status == 200 else 1)


class Controller(threading.Thread):
    """The page that gives the commands: keeps its event stream open and
    remembers the last state the program sent."""

    def __init__(self, port, stop, ending):
        super().__init__(name="controller", daemon=True)
        self.ending = ending
        self.stream = EventStream(port)
        if not self.stream.cookie:
            raise RuntimeError("the event stream gave no cookie")
        self.poster = Poster(port)
        self.stop = stop
        self.state = {}
        self.state_lock = threading.Lock()
        self.error = None

    def run(self):
        try:
            while not self.stop.is_set():
                ev = self.stream.next_event(1.0)
                if ev and ev[0] == "kiv_backend":
                    with self.state_lock:
                        self.state = json.loads(ev[1])
        except Exception as e:  # noqa: BLE001 - reported at the end
            if not self.ending.is_set():
                self.error = repr(e)
        finally:
            self.stream.close()

    def command(self, arg, value):
        status = self.poster.post(self.stream.cookie, {"name": "to_camera", "args": {arg: value}})
        if status != 200:
            raise RuntimeError(f"{arg}={value} answered {status}")

    def get(self, key):
        with self.state_lock:
            return self.state.get(key)


# ---------------------------------------------------------------- files


def open_paths(pid):
    out = set()
    for fd in glob.glob(f"/proc/{pid}/fd/*"):
        try:
            out.add(os.readlink(fd))
        except OSError:
            pass
    return out


def check_movie(path, width, height):
    """Figures of one closed zmv movie, and what is wrong with it (or "")."""
    size = os.path.getsize(path)
    fig = {"file": os.path.basename(path), "bytes": size, "frames": 0, "missing": 0, "max_gap_ms": 0.0}
    with open(path, "rb") as f:
        head = f.read(8)
        if len(head) < 8:
            return fig, "shorter than its header"
        text_len = struct.unpack_from("<I", head, 4)[0]
        f.seek(8 + text_len)
        geo = f.read(28)
        if len(geo) < 28:
            return fig, "shorter than its header"
        chunk, count = struct.unpack_from("<QQ", geo, 12)
        start = 8 + text_len + 28
        fig["frames"] = count
        if chunk != 8 + width * height:
            return fig, f"frame record of {chunk} bytes, not {8 + width * height}"
        body = size - start
        if body % chunk:
            return fig, f"body of {body} bytes is not a whole number of {chunk}-byte frames"
        if body // chunk != count:
            return fig, f"header counts {count} frames, its size holds {body // chunk}"
        # Time stamps: rising, and spaced as the camera's rate says.
        stamps = []
        for i in range(count):
            f.seek(start + i * chunk)
            stamps.append(struct.unpack("<d", f.read(8))[0])
    for a, b in zip(stamps, stamps[1:]):
        if b < a:
            return fig, "time stamps go back"
    if count > 1:
        span = stamps[-1] - stamps[0]
        fig["missing"] = max(0, round(span * FPS) + 1 - count)
        fig["max_gap_ms"] = max(b - a for a, b in zip(stamps, stamps[1:])) * 1000
    return fig, ""


def check_csv(path):
    """Figures of one CSV file, and what is wrong with it (or "")."""
    fig = {"file": os.path.basename(path), "rows": 0, "frames": 0, "frame_gaps": 0}
    stem = path[:-4]
    try:
        with open(stem + ".jpg", "rb") as f:
            jpg = f.read()
    except OSError:
        return fig, "no snapshot beside it"
    if jpg[:2] != b"\xff\xd8" or jpg[-2:] != b"\xff\xd9":
        return fig, "its snapshot is not a whole JPEG"
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    if not text.endswith("\n"):
        return fig, "last line incomplete"
    lines = text.split("\n")[:-1]
    at = 0
    while at < len(lines) and lines[at].startswith("#"):
        at += 1
    if at == len(lines) or lines[at] != CSV_HEADER:
        return fig, "no column header after the comments"
    frames = []
    for n, line in enumerate(lines[at + 1 :], start=at + 2):
        fields = line.split(",")
        if len(fields) != 8:
            return fig, f"line {n} has {len(fields)} fields: {line[:80]}"
        try:
            frames.append(int(fields[1]))
            float(fields[0]), float(fields[2]), float(fields[3])
        except ValueError:
            return fig, f"line {n} unreadable: {line[:80]}"
    fig["rows"] = len(frames)
    distinct = sorted(set(frames))
    fig["frames"] = len(distinct)
    if frames != sorted(frames):
        return fig, "frame numbers go back"
    if distinct:
        fig["frame_gaps"] = distinct[-1] - distinct[0] + 1 - len(distinct)
    return fig, ""


class MovieChecker(threading.Thread):
    """Checks each movie once the program has closed it, then deletes it."""

    def __init__(self, work, pid, width, height, stop):
        super().__init__(name="movies", daemon=True)
        self.work, self.pid, self.width, self.height, self.stop = work, pid, width, height, stop
        self.results = []  # (figures, fault)
        self.lock = threading.Lock()

    def sweep(self, program_ended=False):
        open_now = set() if program_ended else open_paths(self.pid)
        for path in sorted(glob.glob(os.path.join(self.work, "*.zmv"))):
            if os.path.realpath(path) in open_now:
                continue
            fig, fault = check_movie(path, self.width, self.height)
            os.remove(path)
            with self.lock:
                self.results.append((fig, fault))
            log(f"movie {fig['file']}: {fig['frames']} frames, {fig['bytes'] / 1e9:.2f} GB, "
                f"missing by time stamps {fig['missing']}, largest gap {fig['max_gap_ms']:.1f} ms"
                + (f"  INVALID: {fault}" if fault else "  ok (deleted)"))

    def run(self):
        while not self.stop.wait(2.0):
            self.sweep()

    def summary(self):
        with self.lock:
            return list(self.results)


# ---------------------------------------------------------------- the run


def vm_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fd_counts(pid):
    """Open descriptors, and how many of them are sockets."""
    fds = sockets = 0
    for fd in glob.glob(f"/proc/{pid}/fd/*"):
        fds += 1
        try:
            sockets += os.readlink(fd).startswith("socket:")
        except OSError:
            pass
    return fds, sockets


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def count_in(path, needle):
    n = 0
    with open(path, "rb") as f:
        for line in f:
            if needle in line:
                n += 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim-lib", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--seed", type=int, default=20)
    a = ap.parse_args()

    work, data, home = (os.path.join(a.dir, d) for d in ("work", "data", "home"))
    for d in (work, data, home):
        os.makedirs(d, exist_ok=True)
    open(os.path.join(work, ".env"), "a").close()
    out_path, err_path = os.path.join(a.dir, "program.out"), os.path.join(a.dir, "program.err")
    env = {
        "HOME": home,
        "PATH": "/usr/bin:/bin",
        "DISABLE_VERSION_CHECK": "1",
        "JWT_SECRET": secrets.token_hex(32),
        "ORLUND_LOG": "info",
        "ORLUND_SIM_FPS": str(FPS),
        "ORLUND_SIM_WIDTH": str(a.width),
        "ORLUND_SIM_HEIGHT": str(a.height),
        "ORLUND_SIM_SPOTS": "3",
        "LD_LIBRARY_PATH": a.sim_lib,
    }
    args = [a.exe, "--no-browser", "--http-server-addr", "127.0.0.1:0", "--csv-save-dir", data]
    log(f"orlund at {FPS} frames/s, {a.width}x{a.height}, {a.minutes:g} minutes, {BROWSERS} browsers, "
        f"seed {a.seed}; files in {a.dir}")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        prog = subprocess.Popen(args, cwd=work, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    faults = []
    stop = threading.Event()
    ending = threading.Event()  # set when the interrupt is sent

    port = 0
    deadline = time.monotonic() + 120
    while not port and time.monotonic() < deadline and prog.poll() is None:
        m = re.search(r"listening at http://127\.0\.0\.1:([0-9]+)/", open(out_path).read())
        port = int(m.group(1)) if m else 0
        time.sleep(0.2)
    if not port:
        prog.kill()
        prog.wait()
        log("the program did not start; its log:\n" + open(err_path).read()[-4000:])
        return 1
    # Answered only once its event loop runs (and its interrupt handler is set).
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", "/")
    if c.getresponse().status != 200:
        faults.append("GET / did not answer 200")
    c.close()

    pid = prog.pid
    started = time.monotonic()
    counters = Counters()
    # Frames are due from the first one the program logs it has acquired.
    m = re.search(r"^(\S+)Z \S+\s+orlund:   acquired first frame", open(err_path).read(), re.M)
    first_frame = (calendar.timegm(time.strptime(m.group(1)[:19], "%Y-%m-%dT%H:%M:%S")) + float("0" + m.group(1)[19:])
                   if m else time.time())
    ctl = Controller(port, stop, ending)
    ctl.start()
    ctl.command("CamArgSetIsTracking", True)
    movies = MovieChecker(work, pid, a.width, a.height, stop)
    movies.start()
    browsers = [Browser(i, port, a.seed, counters, stop, ending) for i in range(BROWSERS)]
    for b in browsers:
        b.start()

    rows = []
    toggled_on = False
    minutes = max(1, int(round(a.minutes)))
    print("minute  rss_MB  fds  sockets  threads  received  due  short  dropped  processed  fps  browser_frames  acks  stalls  "
          "conn  csv  movies  load1", flush=True)
    for minute in range(1, minutes + 1):
        # Recording and saving switch at each half minute, so each minute's
        # line falls in the middle of one state; they stay on over the last
        # half minute, so that the interrupt finds both files open.
        half = started + (minute - 0.5) * 60
        while time.monotonic() < half and prog.poll() is None:
            time.sleep(0.5)
        if prog.poll() is not None:
            break
        if not (toggled_on and minute == minutes):
            toggled_on = not toggled_on
            try:
                ctl.command("SetIsRecording", toggled_on)
                ctl.command("SetIsSavingTracking", toggled_on)
            except (OSError, RuntimeError, http.client.HTTPException) as e:
                faults.append(f"command failed: {e!r}")
        end = started + minute * 60
        while time.monotonic() < end and prog.poll() is None:
            time.sleep(0.5)
        if prog.poll() is not None:
            break
        fds, sockets = fd_counts(pid)
        with counters.lock:
            received = counters.max_fno + 1
            row = {
                "minute": minute,
                "rss_mb": vm_rss_kb(pid) / 1024,
                "fds": fds,
                "sockets": sockets,
                "threads": threads(pid),
                "received": received,
                # Frames due from the camera when the highest frame number
                # reached a browser: the difference is what the camera ring
                # lost (and the few frames on their way through the program).
                "due": int((counters.max_fno_at - first_frame) * FPS) + 1,
                "dropped": count_in(err_path, b"Channel full sending frame to process thread"),
                "fps": ctl.get("measured_fps") or 0.0,
                "browser_frames": counters.frames,
                "acks": counters.acks,
                "stalls": counters.stalls,
                "connects": counters.connects,
                "csv": len(glob.glob(os.path.join(data, "*.csv"))),
                "movies": len(movies.summary()) + len(glob.glob(os.path.join(work, "*.zmv"))),
                "load1": os.getloadavg()[0],
            }
        row["short"] = row["due"] - row["received"]
        row["processed"] = row["received"] - row["dropped"]
        rows.append(row)
        print(f"{minute:6d}  {row['rss_mb']:6.1f}  {row['fds']:3d}  {row['sockets']:7d}  {row['threads']:7d}  "
              f"{row['received']:8d}  {row['due']:8d}  "
              f"{row['short']:5d}  {row['dropped']:7d}  {row['processed']:9d}  {row['fps']:5.1f}  "
              f"{row['browser_frames']:14d}  {row['acks']:4d}  "
              f"{row['stalls']:6d}  {row['connects']:4d}  {row['csv']:3d}  {row['movies']:6d}  {row['load1']:5.2f}",
              flush=True)

    # The end: an interrupt, as Ctrl-C gives it.
    alive = prog.poll() is None
    ending.set()
    if not alive:
        faults.append(f"the program ended by itself with status {prog.returncode}")
    else:
        prog.send_signal(signal.SIGINT)
        try:
            prog.wait(timeout=120)
        except subprocess.TimeoutExpired:
            faults.append("the program did not end within 120 s of SIGINT")
            prog.kill()
            prog.wait()
        if prog.returncode != 0:
            faults.append(f"the program ended with status {prog.returncode} after SIGINT")
    stop.set()
    for b in browsers:
        b.join(timeout=70)
    ctl.join(timeout=5)
    movies.join(timeout=600)
    movies.sweep(program_ended=True)

    prog_out = open(out_path).read()
    if alive and not prog_out.endswith("shutting down\n"):
        faults.append("standard output does not end with \"shutting down\"")

    # Files.
    movie_results = movies.summary()
    csv_results = [(p,) + check_csv(p) for p in sorted(glob.glob(os.path.join(data, "*.csv")))]
    jpgs = glob.glob(os.path.join(data, "*.jpg"))
    for fig, fault in movie_results:
        if fault:
            faults.append(f"movie {fig['file']}: {fault}")
    for path, fig, fault in csv_results:
        if fault:
            faults.append(f"CSV {fig['file']}: {fault}")
        else:
            log(f"csv {fig['file']}: {fig['rows']} rows over {fig['frames']} frames, "
                f"{fig['frame_gaps']} frames without rows inside its span")
    if len(jpgs) != len(csv_results):
        faults.append(f"{len(jpgs)} snapshots for {len(csv_results)} CSV files")
    saving_lines = prog_out.count("saving data to ")
    if saving_lines != len(csv_results):
        faults.append(f"{saving_lines} \"saving data to\" lines for {len(csv_results)} CSV files")

    fwd_drop = count_in(err_path, b"Channel full sending frame to process thread")
    error_lines = [line for line in open(err_path, errors="replace") if re.search(r"^\S+ (error|warn) ", line)]
    movie_missing = sum(f["missing"] for f, _ in movie_results)
    movie_frames = sum(f["frames"] for f, _ in movie_results)
    if fwd_drop:
        faults.append(f"{fwd_drop} frames dropped before processing")
    if counters.bad_frames:
        faults.append(f"{counters.bad_frames} frames reached a browser with a broken image")
    if counters.ack_failures:
        faults.append(f"{counters.ack_failures} acknowledgements not answered 200")
    if counters.stalls:
        faults.append(f"{counters.stalls} times a connected page got no frame for {STALL:g} s")
    if ctl.error:
        faults.append(f"the controlling page's stream failed: {ctl.error}")

    print("\nsummary", flush=True)
    if rows:
        for key, unit in (("rss_mb", "MB"), ("fds", ""), ("sockets", ""), ("threads", "")):
            vals = [r[key] for r in rows]
            print(f"  {key:8s} first {vals[0]:.1f}{unit}  last {vals[-1]:.1f}{unit}  max {max(vals):.1f}{unit}  "
                  f"min {min(vals):.1f}{unit}")
        last = rows[-1]
        print(f"  frames   received {last['received']} of {last['due']} due by the clock "
              f"(short {last['short']}), dropped before processing {fwd_drop}")
    print(f"  browsers {counters.connects} connections, {counters.frames} frames drawn ({counters.bad_frames} broken), "
          f"{counters.acks} acknowledgements ({counters.ack_failures} failed), {counters.stalls} stalls, "
          f"{counters.errors} connection errors" + (f" (last: {counters.last_error})" if counters.errors else ""))
    print(f"  movies   {len(movie_results)} checked, {sum(1 for _, f in movie_results if not f)} valid, "
          f"{movie_frames} frames, {movie_missing} missing by their time stamps")
    print(f"  csv      {len(csv_results)} checked, {sum(1 for _, _, f in csv_results if not f)} valid, "
          f"{sum(f['rows'] for _, f, _ in csv_results)} rows, "
          f"{sum(f['frame_gaps'] for _, f, _ in csv_results)} frames without rows; {len(jpgs)} snapshots")
    print(f"  log      {len(error_lines)} error/warning lines" +
          "".join("\n    " + line.rstrip() for line in error_lines[:10]))
    print(f"  program  status {prog.returncode}")
    if faults:
        print("FAILED:\n  " + "\n  ".join(faults), flush=True)
        return 1
    print("all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
