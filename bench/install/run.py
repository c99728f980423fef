#!/usr/bin/env python3
"""Install and launch benchmark of the launcher against simple baselines, in one run.

Takes the Release programs built by scripts/bench.sh (it builds nothing), generates the world
once into a cache folder, starts the local server, then repeats N rounds of:

  launcher  cold install      fresh data folder, one Play until the game has run
  baseline  curl              curl --parallel --parallel-max 6 fetching the URLs of the cold
                              install (from the server's request log) into a folder
  baseline  curl + sync       the same, then sync
  baseline  fsync per file    the same bytes written from memory as files, 8 at once, each
                              flushed to disk before its rename (the disk's floor for that)
  launcher  warm Play         every file present and checked again
  baseline  sha1sum           one process over the installed files
  baseline  sha1sum -P 6      xargs -P 6 sha1sum over the same files
  launcher  damaged Play      10 % of the installed files damaged (fixed seed, every kind)

and prints the medians of wall time, CPU time (user + sys, children included) and peak memory
of each, the launcher's step times, and the ratios launcher / baseline against the targets.

With --compare PROGRAM, every launcher row is also run with a second program (an older build),
the two alternating within each round, so that changes are judged on the same machine load.

With --settle SECONDS, each round starts by deleting the previous round's output folders and
waiting that long; every timed run then writes into a folder of its own. Without it, a cold
install follows the deletion of the previous one's thousands of files by seconds, and ext4
without a journal skips the inodes freed within the last minute each time it allocates one.

With --network tls, the world is served over TLS behind a latency proxy on 127.0.0.1
(quorvale-latency-proxy: --delay-ms each way, so a round trip is twice that) and each round times
the cold install and the warm Play (trusting a made-up root) and curl over the same path, with
the connections and TLS handshakes each made. The TLS end is the proxy itself (HTTP/1.1, offered
through ALPN), or with --tls-end nginx a real nginx (Debian's nginx-light) behind the proxy,
which then only delays the bytes; --http2 has nginx offer HTTP/2 as well, so the launcher and
curl speak what its ALPN picks. nginx runs from a folder of its own in the work folder, passes
every request on to the local server, and its access log tells the protocol, the connections
and the resumed handshakes.

Launcher times come from its status lines on stdout ({"step": ...}), each stamped when it
arrives. The warm check is the time from the first DownloadMinecraft status to the first
PrepareLaunch status (version files, assets, the NeoForge installer, libraries and runtime
checked); "Java start" is the first GameRunning status, counted from the program's start. The launcher's own peak memory (VmHWM) is sampled from /proc
while it runs; "peak RSS" of a baseline is its largest process (wait4).
"""

import argparse
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

PRESETS = {
    "large": {"size": "large", "runs": 5},
    "small": {"size": "small", "runs": 3},
}

# Ratios the launcher must stay within (launcher / baseline), and absolute limits.
TARGET_COLD = 1.15  # cold install / curl + sync
TARGET_WARM = 1.0  # warm check / xargs -P 6 sha1sum
TARGET_CPU_CURL = 2.0  # cold install's CPU <= this x curl's + one core's SHA-1 of the files
TARGET_TLS_COLD = 1.10  # over TLS with latency: cold install / curl over the same proxy
TARGET_TLS_CONNECTIONS = 6  # connections a cold install opens over TLS with HTTP/1.1
TARGET_TLS_CONNECTIONS_H2 = 1  # and with HTTP/2
TARGET_JAVA_EXTRA_S = 0.3  # Java start on a warm install - warm check
TARGET_RSS_MIB = 64.0  # launcher's own peak memory during the cold install

GNU_TIME = "/usr/bin/time"
FLUSHED_WRITES = os.path.join(HERE, "flushed_writes.py")

DAMAGED_SHARE = 0.10
DAMAGE_SEED = 20240808


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


class Measured:
    """One timed run of a process tree."""

    def __init__(self, wall, cpu, peak_rss_kib, own_rss_kib=None, steps=None, code=0,
                 own_cpu=None):
        self.wall = wall
        self.cpu = cpu
        # The program's own CPU seconds (without its children: Java), last seen before its end.
        self.own_cpu = own_cpu
        self.peak_rss_kib = peak_rss_kib
        self.own_rss_kib = own_rss_kib
        self.steps = steps or {}
        self.code = code
        # With --network tls: what the proxy counted during the run.
        self.connections = None
        self.handshakes_full = None
        self.handshakes_resumed = None


def read_vm_hwm(pid):
    try:
        with open(f"/proc/{pid}/status", "rb") as f:
            for line in f:
                if line.startswith(b"VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def read_own_cpu(pid):
    """User + system seconds of the process itself (all its threads, no children)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    except (OSError, IndexError, ValueError):
        return None


def child_pid(pid):
    """The one child of `pid` (the program GNU time runs), once it exists."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except OSError:
        return None


def run_measured(argv, env=None, cwd=None, stdout_steps=False, sample_own_rss=False):
    """Runs argv under GNU time and measures wall time, CPU time of the whole tree and the
    largest peak memory in it; with `sample_own_rss`, also the program's own peak (VmHWM).

    GNU time reports its child's peak, not the fork-time memory of this Python process that
    a child forked from here would inherit in its figure."""
    timing = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"bench-time-{os.getpid()}")
    start = time.monotonic()
    proc = subprocess.Popen(
        [GNU_TIME, "-q", "-f", "%e %U %S %M", "-o", timing] + argv,
        env=env,
        cwd=cwd,
        stdout=subprocess.PIPE if stdout_steps else subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    steps = {}
    lines = []
    own = [None]
    own_cpu = [None]
    done = threading.Event()

    def read_steps():
        for raw in proc.stdout:
            now = time.monotonic() - start
            lines.append(raw)
            try:
                step = json.loads(raw).get("step")
            except (ValueError, AttributeError):
                continue
            if step and step not in steps:
                steps[step] = now

    def sample():
        pid = None
        while not done.is_set():
            pid = pid or child_pid(proc.pid)
            value = read_vm_hwm(pid) if pid else None
            if value is not None:
                own[0] = value if own[0] is None else max(own[0], value)
            cpu = read_own_cpu(pid) if pid else None
            if cpu is not None:
                own_cpu[0] = cpu
            done.wait(0.005)

    err_chunks = []
    threads = [threading.Thread(target=lambda: err_chunks.append(proc.stderr.read()))]
    if stdout_steps:
        threads.append(threading.Thread(target=read_steps))
    if sample_own_rss:
        threads.append(threading.Thread(target=sample))
    for t in threads:
        t.start()
    code = proc.wait()
    wall = time.monotonic() - start
    done.set()
    for t in threads:
        t.join()
    with open(timing) as f:
        fields = f.read().split()
    os.remove(timing)
    if code != 0:
        err = b"".join(c for c in err_chunks if c).decode(errors="replace")
        log(f"command failed ({code}): {' '.join(argv)}\n{err[-4000:]}")
        if lines:
            log(b"".join(lines[-5:]).decode(errors="replace"))
    return Measured(
        wall,
        float(fields[-3]) + float(fields[-2]),
        int(fields[-1]),
        own_rss_kib=own[0],
        steps=steps,
        code=code,
        own_cpu=own_cpu[0],
    )


def sync():
    subprocess.run(["sync"], check=True)


def drop_caches():
    sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def remove_tree(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def free_port():
    """A port free on 127.0.0.1 at the moment (for a server another program must name first)."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, devserver, world, work, extra=()):
        self.out_path = os.path.join(work, "server.out")
        self.err_path = os.path.join(work, "server.err")
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen(
            [devserver, "serve", "--world", world, *extra], stdout=self.out, stderr=self.err
        )
        self.values = {}
        for _ in range(300):
            with open(self.out_path) as f:
                text = f.read()
            if "SESSION_TOKEN=" in text:
                for line in text.splitlines():
                    if line.startswith("listening "):
                        self.control = line.split(" ", 1)[1]
                    elif "=" in line:
                        key, value = line.split("=", 1)
                        self.values[key] = value
                break
            if self.proc.poll() is not None:
                raise SystemExit("the local server did not start:\n" + open(self.err_path).read())
            time.sleep(0.05)
        else:
            raise SystemExit("the local server did not answer")
        # The address the documents name (the proxy's, with --network tls); the control
        # endpoints are asked directly.
        self.base = self.values["LAUNCHER_SERVER_URL"]

    def requests(self):
        with urllib.request.urlopen(self.control + "/_control/requests") as r:
            return json.load(r)

    def clear_requests(self):
        req = urllib.request.Request(self.control + "/_control/requests", method="DELETE")
        urllib.request.urlopen(req).read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.out.close()
        self.err.close()


class Proxy:
    """quorvale-latency-proxy in front of the local server; counts what its event lines say."""

    def __init__(self, program, upstream_port, delay_ms, work, pass_through=False):
        self.out_path = os.path.join(work, "proxy.out")
        self.err_path = os.path.join(work, "proxy.err")
        self.root = None if pass_through else os.path.join(work, "proxy-root.pem")
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "w")
        tls = ["--pass-through"] if pass_through else ["--root-out", self.root]
        self.proc = subprocess.Popen(
            [program, "--upstream", str(upstream_port), "--delay-ms", str(delay_ms), *tls],
            stdout=self.out, stderr=self.err)
        for _ in range(300):
            with open(self.out_path) as f:
                first = f.readline()
            if first.startswith("listening ") and first.endswith("\n"):
                self.base = first.split(" ", 1)[1].strip()
                break
            if self.proc.poll() is not None:
                raise SystemExit("the latency proxy did not start:\n" + open(self.err_path).read())
            time.sleep(0.05)
        else:
            raise SystemExit("the latency proxy did not answer")

    def counts(self):
        """(connections accepted, full handshakes, resumed handshakes) so far."""
        connections = full = resumed = 0
        with open(self.out_path) as f:
            for line in f:
                if line.startswith("connection "):
                    connections += 1
                elif line == "handshake full\n":
                    full += 1
                elif line == "handshake resumed\n":
                    resumed += 1
        return connections, full, resumed

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.out.close()
        self.err.close()


NGINX_CONF = """daemon off;
master_process off;
worker_processes 1;
pid {p}/nginx.pid;
error_log {p}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  log_format bench '$connection $ssl_session_reused $server_protocol $status $request_uri';
  access_log {p}/access.log bench buffer=64k flush=1s;
  client_body_temp_path {p}/temp/body;
  proxy_temp_path {p}/temp/proxy;
  fastcgi_temp_path {p}/temp/fastcgi;
  uwsgi_temp_path {p}/temp/uwsgi;
  scgi_temp_path {p}/temp/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  upstream launcher_server {{ server 127.0.0.1:{upstream}; keepalive 32; }}
  server {{
    listen 127.0.0.1:{port} ssl{http2};
    ssl_certificate {p}/server.pem;
    ssl_certificate_key {p}/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:bench:4m;
    location / {{
      proxy_pass http://launcher_server;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $http_host;
      proxy_buffering off;
      proxy_request_buffering off;
    }}
  }}
}}
"""


class Nginx:
    """nginx ending TLS (HTTP/2 offered or not) in front of the local server, from a folder of
    its own, with a root and a server certificate made up with openssl."""

    def __init__(self, upstream_port, http2, work):
        self.folder = os.path.join(work, "nginx")
        remove_tree(self.folder)
        os.makedirs(os.path.join(self.folder, "temp"))
        self.root = os.path.join(self.folder, "root.pem")
        f = self.folder

        def openssl(*argv):
            subprocess.run(["openssl", *argv], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", f"{f}/root.key", "-out", self.root, "-days", "2",
                "-subj", "/CN=Quorvale Benchmark Root")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", f"{f}/server.key", "-out", f"{f}/server.csr", "-subj", "/CN=127.0.0.1")
        with open(f"{f}/ext.cnf", "w") as ext:
            ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        openssl("x509", "-req", "-in", f"{f}/server.csr", "-CA", self.root, "-CAkey",
                f"{f}/root.key", "-CAcreateserial", "-out", f"{f}/server.pem", "-days", "2",
                "-extfile", f"{f}/ext.cnf")
        self.port = free_port()
        with open(f"{f}/nginx.conf", "w") as conf:
            conf.write(NGINX_CONF.format(p=f, upstream=upstream_port, port=self.port,
                                         http2=" http2" if http2 else ""))
        self.err = open(f"{f}/stderr", "w")
        self.proc = subprocess.Popen(["nginx", "-p", f, "-c", f"{f}/nginx.conf", "-e",
                                      f"{f}/error.log"], stdout=self.err, stderr=self.err)
        import socket
        for _ in range(300):
            if self.proc.poll() is not None:
                raise SystemExit("nginx did not start:\n" + open(f"{f}/error.log").read())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise SystemExit("nginx did not answer")

    def lines(self):
        """The access log's lines so far: (connection, session resumed, protocol)."""
        time.sleep(1.2)  # the log's buffer is flushed every second
        found = []
        with open(os.path.join(self.folder, "access.log")) as log:
            for line in log:
                fields = line.split()
                if len(fields) >= 3:
                    found.append((fields[0], fields[1] == "r", fields[2]))
        return found

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.err.close()


def launcher_kind(program):
    return "driver" if "driver" in os.path.basename(program) else "headless"


def launcher_command(program, data_dir, root_certificate=None):
    if launcher_kind(program) == "headless":
        command = [program, "--data-dir", data_dir, "--player", "DevPlayer", "--log-level", "warn"]
        if root_certificate:
            command += ["--root-certificate", root_certificate]
        return command
    command = [program, "--data-dir", data_dir]
    if root_certificate:
        command += ["--root-certificate", root_certificate]
    return command


def checked_files(game_dir):
    """The files a Play checks again: libraries, versions' jars, asset index and objects."""
    files = []
    for top in ("libraries", "assets", "versions"):
        base = os.path.join(game_dir, top)
        for dirpath, dirnames, names in os.walk(base):
            dirnames.sort()
            if os.path.basename(dirpath) == "natives" or "/natives/" in dirpath + "/":
                continue
            for name in sorted(names):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, game_dir)
                if top == "versions" and not name.endswith(".jar"):
                    continue
                if os.path.isfile(path) and not os.path.islink(path):
                    files.append(rel)
    return files


def damage_candidates(game_dir):
    files = [f for f in checked_files(game_dir) if not f.startswith("assets/indexes")]
    mods = os.path.join(game_dir, "mods")
    for name in sorted(os.listdir(mods)) if os.path.isdir(mods) else []:
        if os.path.isfile(os.path.join(mods, name)):
            files.append(os.path.join("mods", name))
    return files


def kind_of(rel):
    if rel.startswith("assets/"):
        return "assets"
    if rel.startswith("mods/"):
        return "mods"
    if rel.startswith("versions/"):
        return "client jar"
    return "libraries"


def sha1_of(path):
    import hashlib

    h = hashlib.sha1()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def damage(game_dir, share, seed):
    """Flips one byte in the middle of a fixed share of the files (size unchanged, so only a
    full hash finds it). Returns {relative path: (SHA-1 before, SHA-1 damaged)}."""
    candidates = damage_candidates(game_dir)
    rng = random.Random(seed)
    count = max(1, round(len(candidates) * share))
    chosen = rng.sample(candidates, count)
    before = {}
    for rel in chosen:
        path = os.path.join(game_dir, rel)
        original = sha1_of(path)
        size = os.path.getsize(path)
        if size == 0:
            continue
        with open(path, "r+b") as f:
            f.seek(size // 2)
            b = f.read(1)
            f.seek(size // 2)
            f.write(bytes([b[0] ^ 0xFF]))
        before[rel] = (original, sha1_of(path))
    return before


def repaired(game_dir, before):
    """Per kind: (files no longer damaged, damaged files). A file counts as mended when it holds
    its old content again or was made anew (a NeoForge processor's output need not come out
    byte for byte the same)."""
    by_kind = {}
    for rel, (original, damaged) in before.items():
        kind = kind_of(rel)
        fixed, total = by_kind.get(kind, (0, 0))
        path = os.path.join(game_dir, rel)
        ok = os.path.isfile(path) and sha1_of(path) != damaged
        by_kind[kind] = (fixed + (1 if ok else 0), total + 1)
    return by_kind


def build_fsync_shim(cache):
    """A preload library whose fsync and fdatasync do nothing, for measuring their cost."""
    source = os.path.join(cache, "nofsync.c")
    library = os.path.join(cache, "nofsync.so")
    with open(source, "w") as f:
        f.write("int fsync(int fd) { (void)fd; return 0; }\n"
                "int fdatasync(int fd) { (void)fd; return 0; }\n")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", library, source], check=True)
    return library


def curl_config(urls, out_dir, path):
    with open(path, "w") as f:
        for i, url in enumerate(urls):
            f.write(f'url = "{url}"\noutput = "{out_dir}/{i:05d}"\n')


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt_s(v):
    return "      -" if v is None else f"{v:7.3f}"


def fmt_mib(kib):
    return "      -" if kib is None else f"{kib / 1024:7.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", choices=sorted(PRESETS), default="large")
    parser.add_argument("--runs", type=int, help="rounds (default: 5 large, 3 small)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                        help="folder of the Release build")
    parser.add_argument("--cache", default=os.environ.get("BENCH_CACHE"),
                        help="where worlds and data folders go ($BENCH_CACHE, default "
                             "<build>/bench-cache); must be on the disk under test")
    parser.add_argument("--launcher", help="quorvale-headless or quorvale-bench-driver to time "
                                           "(default: headless when built, else the driver; "
                                           "the driver with --network tls)")
    parser.add_argument("--compare", help="a second launcher program (an older build), run in "
                                          "every launcher row beside --launcher, the two "
                                          "alternating; its rows are marked (B)")
    parser.add_argument("--network", choices=("loopback", "tls"), default="loopback",
                        help="tls: serve the world over TLS behind the latency proxy and time "
                             "the cold install against curl over the same proxy")
    parser.add_argument("--tls-end", choices=("proxy", "nginx"), default="proxy",
                        help="with --network tls: what ends TLS, the latency proxy (HTTP/1.1) or "
                             "nginx behind it")
    parser.add_argument("--http2", action="store_true",
                        help="with --network tls: nginx ends TLS and offers HTTP/2 through ALPN "
                             "(implies --tls-end nginx)")
    parser.add_argument("--delay-ms", type=int, default=15,
                        help="with --network tls: the proxy's delay each way (default 15, a "
                             "30 ms round trip)")
    parser.add_argument("--drop-caches", action="store_true",
                        help="drop the page cache before each cold install and curl run "
                             "(needs root)")
    parser.add_argument("--json", help="write every measurement here")
    parser.add_argument("--fsync-cost", action="store_true",
                        help="also time each cold install with fsync made a no-op (a preloaded "
                             "shim built with cc), to show what the flush before each rename "
                             "costs; never a way to run the launcher")
    parser.add_argument("--settle", type=float, default=0,
                        help="delete the previous round's output folders at the start of each "
                             "round and wait this many seconds before its first timed run; every "
                             "timed run then writes into a folder of its own, with no deletion "
                             "just before it (60 covers ext4 without a journal, which skips "
                             "inodes freed within the last minute when it allocates new ones)")
    parser.add_argument("--only", help="comma-separated subset of: cold, curl, flushed, warm, "
                                       "sha1sum, damaged (for profiling; the targets need them "
                                       "all)")
    args = parser.parse_args()

    tls = args.network == "tls"
    if args.http2:
        args.tls_end = "nginx"
    use_nginx = tls and args.tls_end == "nginx"
    only = set(args.only.split(",")) if args.only else None
    if tls:
        only = (only or {"cold", "curl", "warm"}) & {"cold", "curl", "warm"}

    def wanted(name):
        return only is None or name in only

    preset = PRESETS[args.preset]
    runs = args.runs or preset["runs"]
    build = os.path.abspath(args.build)
    cache = os.path.abspath(args.cache or os.path.join(build, "bench-cache"))
    devserver = os.path.join(build, "tools/devserver/quorvale-devserver")
    proxy_program = os.path.join(build, "bench/quorvale-latency-proxy")
    if not args.launcher:
        headless = os.path.join(build, "tools/headless/quorvale-headless")
        driver = os.path.join(build, "bench/quorvale-bench-driver")
        args.launcher = headless if os.path.exists(headless) else driver
    launchers = [("", os.path.abspath(args.launcher))]
    if args.compare:
        launchers.append(("B", os.path.abspath(args.compare)))
    needed = [devserver] + [program for _, program in launchers]
    if tls:
        needed.append(proxy_program)
    for program in needed:
        if not os.access(program, os.X_OK):
            raise SystemExit(f"missing {program}: run scripts/bench.sh")
    args.launchers = launchers

    world = os.path.join(cache, f"world-{preset['size']}")
    work = os.path.join(cache, f"run-{args.preset}")
    os.makedirs(work, exist_ok=True)
    if not os.path.exists(os.path.join(world, "world.json")):
        log(f"== generating the {preset['size']} world in {world}")
        remove_tree(world)
        subprocess.run([devserver, "generate", "--world", world, "--size", preset["size"],
                        "--java-cache", os.path.join(cache, "java-cache")], check=True,
                       stdout=subprocess.DEVNULL)

    log(f"== machine: {os.cpu_count()} CPUs; load {os.getloadavg()}")
    proxy = None
    nginx = None
    if tls:
        upstream = free_port()
        if use_nginx:
            nginx = Nginx(upstream, args.http2, work)
        try:
            proxy = Proxy(proxy_program, nginx.port if nginx else upstream, args.delay_ms, work,
                          pass_through=nginx is not None)
            server = Server(devserver, world, work,
                            ("--port", str(upstream), "--public-url", proxy.base))
        except BaseException:
            if proxy:
                proxy.stop()
            if nginx:
                nginx.stop()
            raise
    else:
        server = Server(devserver, world, work)
    base_env = dict(os.environ)
    for key in ("LAUNCHER_SERVER_URL", "LAUNCHER_VERSION_MANIFEST_URL", "LAUNCHER_ASSETS_URL",
                "LAUNCHER_MAVEN_URL"):
        base_env[key] = server.values[key]

    def env_for(program):
        env = dict(base_env)
        if launcher_kind(program) == "headless":
            env["LAUNCHER_SESSION_TOKEN"] = server.values["SESSION_TOKEN"]
        else:
            env.pop("LAUNCHER_SESSION_TOKEN", None)
        return env

    def key_of(name, tag):
        return name + ("_b" if tag else "")

    def data_of(tag):
        return os.path.join(work, "data" + ("-b" if tag else ""))

    root = (nginx.root if nginx else proxy.root) if proxy else None

    def counted(argv, **kwargs):
        """run_measured, with what the proxy (and nginx) counted meanwhile (--network tls)."""
        before = proxy.counts() if proxy else None
        before_nginx = len(nginx.lines()) if nginx else None
        m = run_measured(argv, **kwargs)
        if proxy:
            after = proxy.counts()
            m.connections, m.handshakes_full, m.handshakes_resumed = (
                a - b for a, b in zip(after, before))
        if nginx:
            lines = nginx.lines()[before_nginx:]
            resumed = {c: r for c, r, _ in lines}
            m.handshakes_resumed = sum(1 for r in resumed.values() if r)
            m.handshakes_full = len(resumed) - m.handshakes_resumed
            m.protocols = sorted({p for _, _, p in lines})
        return m

    curl_out = os.path.join(work, "curl")
    settle = args.settle > 0

    def fresh(path, key):
        """The folder a timed run writes into: with --settle one per kind of run, deleted only
        at the start of the next round, so no run follows a deletion of thousands of files."""
        return f"{path}-{key}" if settle else path

    def curl_conf(out_dir):
        conf = os.path.join(work, f"{os.path.basename(out_dir)}.conf")
        if not os.path.exists(conf):
            curl_config(urls, out_dir, conf)
        return conf

    def outputs():
        folders = [data_of(tag) for tag, _ in launchers]
        folders += [fresh(data_of(tag), "nofsync") for tag, _ in launchers]
        folders += [fresh(curl_out, k) for k in ("curl", "curl_sync", "flushed")]
        return sorted(set(folders))

    names = ("cold", "cold_nofsync", "warm", "damaged")
    results = {k: [] for k in ("curl", "curl_sync", "flushed", "sha1sum", "sha1sum_p6")}
    for tag, _ in launchers:
        for name in names:
            results[key_of(name, tag)] = []
    sizes_path = os.path.join(work, "sizes.txt")
    shim = build_fsync_shim(cache) if args.fsync_cost else None
    repairs = []
    loads = []
    urls = None
    file_count = 0
    try:
        for r in range(runs):
            loads.append(os.getloadavg()[0])
            log(f"== round {r + 1}/{runs} (load {loads[-1]:.2f})")
            if settle:
                for folder in outputs():
                    remove_tree(folder)
                sync()
                time.sleep(args.settle)
            # Old and new take turns at going first.
            order = launchers if r % 2 == 0 else launchers[::-1]
            # Cold install.
            for tag, program in order:
                data = data_of(tag)
                remove_tree(data)
                if args.drop_caches:
                    drop_caches()
                else:
                    sync()
                server.clear_requests()
                m = counted(launcher_command(program, data, root), env=env_for(program),
                            stdout_steps=True, sample_own_rss=True)
                if m.code != 0 or "GameRunning" not in m.steps:
                    raise SystemExit("the cold install failed")
                results[key_of("cold", tag)].append(m)
                if nginx:
                    log(f"   protocols nginx logged: {', '.join(m.protocols)}")
                requests = server.requests()
                connections = {q.get("connection") for q in requests}
                extra = ""
                if proxy:
                    extra = (f"; the proxy: {m.connections} connections, {m.handshakes_full} full "
                             f"and {m.handshakes_resumed} resumed TLS handshakes")
                own_cpu = "-" if m.own_cpu is None else f"{m.own_cpu:.2f}"
                log(f"   cold install{' (' + tag + ')' if tag else ''}: {m.wall:.2f} s, CPU "
                    f"{m.cpu:.2f} s (own {own_cpu} s), {len(requests)} requests over {len(connections)} "
                    f"connections{extra}")
                if urls is None:
                    # The sign-in check carries the session; the rest is what curl fetches too.
                    fetched = [q for q in requests
                               if q["method"] == "GET" and q["status"] == 200
                               and not q["path"].startswith("/api/auth/")]
                    urls = [server.base + q["target"] for q in fetched]
                    for old in os.listdir(work):
                        if old.startswith("curl") and old.endswith(".conf"):
                            os.remove(os.path.join(work, old))
                    with open(sizes_path, "w") as f:
                        f.write("".join(f"{q['bodyBytes']}\n" for q in fetched))
                if shim is not None:
                    shim_data = fresh(data, "nofsync")
                    remove_tree(shim_data)
                    sync()
                    shim_env = env_for(program)
                    shim_env["LD_PRELOAD"] = shim
                    m = counted(launcher_command(program, shim_data, root), env=shim_env,
                                stdout_steps=True, sample_own_rss=True)
                    if m.code != 0 or "GameRunning" not in m.steps:
                        raise SystemExit("the cold install without fsync failed")
                    results[key_of("cold_nofsync", tag)].append(m)

            # curl, without and with sync.
            for key, tail in (("curl", ""), ("curl_sync", " && sync")) if wanted("curl") else ():
                out = fresh(curl_out, key)
                remove_tree(out)
                os.makedirs(out)
                if args.drop_caches:
                    drop_caches()
                else:
                    sync()
                conf = curl_conf(out)
                trust = f" --cacert '{root}'" if root else ""
                m = counted(["sh", "-c", f"curl -sS --fail --parallel --parallel-max 6{trust} "
                                         f"-K '{conf}'{tail}"])
                if m.code != 0:
                    raise SystemExit("the curl baseline failed")
                results[key].append(m)
                if proxy:
                    protocols = f"; {', '.join(m.protocols)}" if nginx else ""
                    log(f"   {key}: {m.wall:.2f} s; the proxy: {m.connections} connections, "
                        f"{m.handshakes_full} full and {m.handshakes_resumed} resumed TLS "
                        f"handshakes{protocols}")
            # The disk's floor for a flush before every rename: the same bytes written from
            # memory as files, 8 at once (the launcher's flushing threads), each flushed
            # before its rename.
            if wanted("flushed"):
                out = fresh(curl_out, "flushed")
                remove_tree(out)
                os.makedirs(out)
                sync()
                m = run_measured([sys.executable, FLUSHED_WRITES, out, sizes_path, "8"])
                if m.code != 0:
                    raise SystemExit("the flushed writes failed")
                results["flushed"].append(m)
            if not settle:
                remove_tree(curl_out)
                sync()

            # Warm Play.
            if not (wanted("warm") or wanted("sha1sum") or wanted("damaged")):
                continue
            for tag, program in order:
                data = data_of(tag)
                m = counted(launcher_command(program, data, root), env=env_for(program),
                            stdout_steps=True, sample_own_rss=True)
                if m.code != 0 or "GameRunning" not in m.steps:
                    raise SystemExit("the warm Play failed")
                results[key_of("warm", tag)].append(m)
                if proxy:
                    log(f"   warm Play{' (' + tag + ')' if tag else ''}: {m.wall:.2f} s; "
                        f"{m.connections} connections")

            # sha1sum over the files a Play checks.
            game = os.path.join(data_of(""), "game")
            files = checked_files(game)
            file_count = len(files)
            listing = os.path.join(work, "files.txt")
            with open(listing, "w") as f:
                f.write("".join(p + "\n" for p in files))
            batch = max(1, math.ceil(len(files) / 18))  # about 3 batches per process
            if wanted("sha1sum"):
                m = run_measured(["xargs", "-d", "\n", "-a", listing, "sha1sum"], cwd=game)
                results["sha1sum"].append(m)
                m = run_measured(["xargs", "-d", "\n", "-a", listing, "-P", "6", "-n",
                                  str(batch), "sha1sum"], cwd=game)
                results["sha1sum_p6"].append(m)
            if not wanted("damaged"):
                continue

            # Damaged Play.
            for tag, program in order:
                game = os.path.join(data_of(tag), "game")
                before = damage(game, DAMAGED_SHARE, DAMAGE_SEED)
                sync()
                m = run_measured(launcher_command(program, data_of(tag), root),
                                 env=env_for(program), stdout_steps=True, sample_own_rss=True)
                if m.code != 0 or "GameRunning" not in m.steps:
                    raise SystemExit("the Play over damaged files failed")
                results[key_of("damaged", tag)].append(m)
                if not tag:
                    repairs.append(repaired(game, before))
    finally:
        if settle:
            for folder in outputs():
                if os.path.basename(folder).startswith("curl"):
                    remove_tree(folder)
        server.stop()
        if proxy:
            proxy.stop()
        if nginx:
            nginx.stop()

    report(args, runs, results, repairs, loads, len(urls or []), file_count)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({k: [vars(m) for m in v] for k, v in results.items()}, f, indent=1)


def report(args, runs, results, repairs, loads, url_count, file_count):
    def med(key, attr):
        return median([getattr(m, attr) for m in results.get(key, [])])

    def step(key, name):
        return median([m.steps.get(name) for m in results.get(key, [])])

    tls = args.network == "tls"
    names_of = {tag: os.path.basename(program) for tag, program in args.launchers}
    launcher = names_of[""]
    if "B" in names_of:
        launcher += f"; (B) {args.compare}"
    end = ("nginx, HTTP/2 offered" if args.http2 else "nginx, HTTP/1.1") \
        if args.tls_end == "nginx" else "the proxy, HTTP/1.1"
    network = (f"TLS behind the latency proxy, {args.delay_ms} ms each way, TLS ended by {end}"
               if tls else "loopback, plain http")
    print()
    print(f"preset {args.preset}, {runs} rounds, medians; {network}; launcher {launcher}; "
          f"{url_count} URLs, {file_count} checked files; load at round start "
          f"{min(loads):.2f}..{max(loads):.2f}; page cache "
          f"{'dropped' if args.drop_caches else 'kept'}"
          + (f"; {args.settle:g} s settled after each round's deletions" if args.settle else ""))
    print()
    counts = "  conns   full resumed" if tls else ""
    print(f"{'measurement':38} {'wall s':>7} {'CPU s':>7} {'own CPU':>7} {'RSS MiB':>7} "
          f"{'own MiB':>7}{counts}")
    rows = [("launcher cold install", "cold"),
            ("  the same, fsync a no-op (shim)", "cold_nofsync")]
    rows += [(f"(B) {label.strip()}", key + "_b") for label, key in list(rows)]
    rows += [
        ("curl --parallel-max 6", "curl"),
        ("curl --parallel-max 6 + sync", "curl_sync"),
        ("same bytes, fsync per file (8)", "flushed"),
        ("launcher warm Play", "warm"),
        ("(B) launcher warm Play", "warm_b"),
        ("sha1sum (one process)", "sha1sum"),
        ("xargs -P 6 sha1sum", "sha1sum_p6"),
        ("launcher Play, 10 % damaged", "damaged"),
        ("(B) launcher Play, 10 % damaged", "damaged_b"),
    ]
    for label, key in rows:
        if not results.get(key):
            continue
        line = (f"{label:38} {fmt_s(med(key, 'wall'))} {fmt_s(med(key, 'cpu'))} "
                f"{fmt_s(med(key, 'own_cpu'))} {fmt_mib(med(key, 'peak_rss_kib'))} "
                f"{fmt_mib(med(key, 'own_rss_kib'))}")
        if tls:
            line += "".join(f" {fmt_n(med(key, a))}" for a in
                            ("connections", "handshakes_full", "handshakes_resumed"))
        print(line)
    print()
    print("launcher steps (seconds from start, medians): the files are checked from "
          "DownloadMinecraft to PrepareLaunch; Java start = GameRunning")
    names = ["UpdateMods", "ResolveVersion", "CheckJava", "DownloadMinecraft", "PrepareNeoForge",
             "PrepareLaunch", "StartGame", "GameRunning"]
    print(f"{'':14}" + "".join(f"{n[:13]:>14}" for n in names))
    for key in ("cold", "cold_nofsync", "warm", "damaged", "cold_b", "cold_nofsync_b", "warm_b",
                "damaged_b"):
        if results.get(key):
            print(f"{key:14}" + "".join(f"{fmt_s(step(key, n)):>14}" for n in names))

    if repairs:
        last = repairs[-1]
        text = ", ".join(f"{k} {fixed}/{total}" for k, (fixed, total) in sorted(last.items()))
        print(f"\ndamaged files mended by the Play (last round): {text}")

    print("\ntargets:")

    def line(name, value, limit, unit=""):
        ok = value is not None and limit is not None and value <= limit
        print(f"  {name:56} {value if value is None else round(value, 3)!s:>8}{unit} "
              f"<= {round(limit, 3) if limit is not None else '-'}{unit}  "
              f"{'met' if ok else 'NOT met'}")

    for tag in [t for t, _ in args.launchers]:
        mark = f"(B) " if tag else ""

        def k(name):
            return name + ("_b" if tag else "")

        cold = med(k("cold"), "wall")
        if tls:
            curl = med("curl", "wall")
            if cold and curl:
                line(f"{mark}cold install / curl over the proxy", cold / curl, TARGET_TLS_COLD,
                     "x")
            conns = med(k("cold"), "connections")
            if conns is not None:
                line(f"{mark}connections of the cold install", conns,
                     TARGET_TLS_CONNECTIONS_H2 if args.http2 else TARGET_TLS_CONNECTIONS)
            rss = med(k("cold"), "own_rss_kib")
            if rss:
                line(f"{mark}launcher's own peak memory, cold install (MiB)", rss / 1024,
                     TARGET_RSS_MIB)
            continue
        curl_sync = med("curl_sync", "wall")
        if cold and curl_sync:
            line(f"{mark}cold install / (curl + sync)", cold / curl_sync, TARGET_COLD, "x")
            cold_java = step(k("cold"), "GameRunning")
            if cold_java:
                print(f"  (to Java start: {cold_java:.3f} s, {cold_java / curl_sync:.3f}x)")
        # The launcher's own CPU (Java's processors and the game are not the download's).
        cpu = med(k("cold"), "own_cpu")
        curl_cpu = med("curl", "cpu")
        sha1_cpu = med("sha1sum", "cpu")
        if cpu and curl_cpu and sha1_cpu:
            line(f"{mark}cold install own CPU s <= 2 x curl's + one core's SHA-1", cpu,
                 TARGET_CPU_CURL * curl_cpu + sha1_cpu, "s")
        # The files are checked from the start of DownloadMinecraft (version files, assets) to
        # the end of PrepareNeoForge (installer, libraries, the runtime's marker and outputs).
        windows = [m.steps["PrepareLaunch"] - m.steps["DownloadMinecraft"]
                   for m in results.get(k("warm"), [])
                   if "PrepareLaunch" in m.steps and "DownloadMinecraft" in m.steps]
        warm_window = median(windows)
        check_end = step(k("warm"), "PrepareLaunch")
        java_start = step(k("warm"), "GameRunning")
        p6 = med("sha1sum_p6", "wall")
        if warm_window and p6:
            line(f"{mark}warm check / xargs -P 6 sha1sum", warm_window / p6, TARGET_WARM, "x")
        if java_start and check_end:
            line(f"{mark}Java start on a warm install (s) vs check end + 0.3 s", java_start,
                 check_end + TARGET_JAVA_EXTRA_S, "s")
        if warm_window is not None and check_end is not None:
            print(f"  (warm check: {warm_window:.3f} s from DownloadMinecraft to PrepareLaunch; "
                  f"the Play reaches it at {check_end:.3f} s)")
        rss = med(k("cold"), "own_rss_kib")
        if rss:
            line(f"{mark}launcher's own peak memory, cold install (MiB)", rss / 1024,
                 TARGET_RSS_MIB)


def fmt_n(v):
    return "      -" if v is None else f"{v:7.0f}"


if __name__ == "__main__":
    main()
