#!/usr/bin/env bash
# Start-up time, measured in one run against an empty QMainWindow program built the same way
# (bench_empty_window), alternating the programs:
# - spawn to the first painted frame of the Login screen (no stored session; goal: <= 2x the empty
#   window);
# - spawn to the first frame of the start page showing its data, the figure a user feels: a stored
#   session, no network reachable, a local mirror shaped like the large seed (bench_startup_seed
#   prepares it); goal <= 250 ms. Its breakdown is the median of the marks menvo prints on the way;
# - the same with the updater on (a manifest offering a newer version, served on loopback): what
#   the update check adds to it.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]     (default: build-bench, an optimised build; 15 runs each)
#
# The programs run on the offscreen platform and print "first-frame" at the frame (menvo does so
# with MENVO_BENCH_FIRST_FRAME=1 or =dashboard), then quit. menvo points at a backend that cannot
# be reached; each run has its own instance socket. Exit status 3 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-bench}" && pwd)"
runs="${2:-15}"
app="$build/app/menvo"
baseline="$build/bench/bench_empty_window"
seed="$build/bench/bench_startup_seed"
for binary in "$app" "$baseline" "$seed"; do
  [[ -x "$binary" ]] || { echo "startup: $binary is missing; build menvo, bench_empty_window and bench_startup_seed" >&2; exit 2; }
done
dir="$(mktemp -d /tmp/menvo-startup-XXXXXX)"
trap 'rm -rf "$dir"' EXIT
"$seed" "$dir/useful" "http://127.0.0.1:9"

exec python3 - "$app" "$baseline" "$runs" "$dir" <<'PY'
import os, statistics, subprocess, sys, time

app, baseline, runs, workdir = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
env = {k: v for k, v in os.environ.items() if not k.startswith("MENVO_")}
env.update({
    "QT_QPA_PLATFORM": "offscreen",
    "MENVO_BENCH_FIRST_FRAME": "1",
    "MENVO_CONFIG_DIR": os.path.join(workdir, "config"),
    "MENVO_BACKEND_URL": "http://127.0.0.1:9",  # nothing listens there: no session, Login
    "MENVO_BACKEND_ANON_KEY": "startup-benchmark",
})
os.makedirs(env["MENVO_CONFIG_DIR"], exist_ok=True)
counter = 0

def first_frame_ms(binary, extra=None, marks=None):
    """Milliseconds from spawn to the program's "first-frame" line; its "mark" lines go to marks."""
    global counter
    counter += 1
    run_env = dict(env, MENVO_INSTANCE_SOCKET=f"menvo-startup-{os.getpid()}-{counter}", **(extra or {}))
    start = time.perf_counter_ns()
    proc = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run_env,
                            cwd=workdir, text=True)
    elapsed = None
    for line in proc.stdout:
        if line.startswith("mark ") and marks is not None:
            name, ms = line[5:].rsplit(" ", 1)
            marks.setdefault(name, []).append(float(ms))
        if line.strip() == "first-frame":
            elapsed = (time.perf_counter_ns() - start) / 1e6
            break
    try:
        _, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
    if elapsed is None:
        sys.exit(f"startup: {os.path.basename(binary)} ended (status {proc.returncode}) without a first frame:\n"
                 + "\n".join(err.splitlines()[-20:]))
    return elapsed

useful = {"MENVO_BENCH_FIRST_FRAME": "dashboard", "MENVO_CONFIG_DIR": os.path.join(workdir, "useful")}

# The same start with the updater on: a manifest offering a newer version, served on loopback.
import base64, http.server, json, threading
manifest = json.dumps({"version": "9.0.0", "notes": "- Newer", "pub_date": "2026-12-20T10:00:00Z",
                       "platforms": {"linux-x86_64": {"url": "https://updates.example/p.tar.gz",
                                                      "signature": "unused"}}}).encode()
class Manifest(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(manifest)))
        self.end_headers()
        self.wfile.write(manifest)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manifest)
threading.Thread(target=server.serve_forever, daemon=True).start()
key_file = b"untrusted comment: minisign public key 0123456789ABCDEF\n" + base64.b64encode(b"Ed" + bytes(40)) + b"\n"
updating = dict(useful, MENVO_UPDATE_ENDPOINT=f"http://127.0.0.1:{server.server_port}/latest.json",
                MENVO_UPDATE_PUBLIC_KEY=base64.b64encode(key_file).decode())
# One unmeasured run of each warms the file cache and creates the configuration folder's files.
first_frame_ms(baseline)
first_frame_ms(app)
first_frame_ms(app, useful)
first_frame_ms(app, updating)
times = {"empty window": [], "menvo, Login": [], "menvo, start page": [], "with update check": []}
marks = {}
for _ in range(runs):
    times["empty window"].append(first_frame_ms(baseline))
    times["menvo, Login"].append(first_frame_ms(app))
    times["menvo, start page"].append(first_frame_ms(app, useful, marks))
    times["with update check"].append(first_frame_ms(app, updating))

print(f"start-up to first frame, {runs} runs each (offscreen):")
for name, values in times.items():
    print(f"  {name:18s} median {statistics.median(values):7.1f} ms   min {min(values):7.1f}   max {max(values):7.1f}")
empty = statistics.median(times["empty window"])
ratio = statistics.median(times["menvo, Login"]) / empty
useful_ms = statistics.median(times["menvo, start page"])
print(f"  Login ratio        {ratio:.2f}x the empty window (goal <= 2x)")
print(f"  start page         {useful_ms:.1f} ms, {useful_ms / empty:.2f}x the empty window "
      f"(goal <= 250 ms: {'met' if useful_ms <= 250 else 'missed'})")
check_ms = statistics.median(times["with update check"]) - useful_ms
print(f"  the update check   {check_ms:+.1f} ms on the start page (it starts once the signed-in frame opens)")
print("  start page breakdown (median ms since the process's start, inside menvo):")
for name, values in marks.items():
    print(f"    {statistics.median(values):7.1f}  {name}")
sys.exit(0 if ratio <= 2.0 and useful_ms <= 250 else 3)
PY
