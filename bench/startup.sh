#!/usr/bin/env bash
# Start-up time: from spawning the process to the first painted frame of the Login screen, for
# menvo against an empty QMainWindow program built the same way (bench_empty_window), measured in
# one run, alternating the two programs. Prints the median, spread and the ratio (goal: <= 2x).
#
#   bench/startup.sh [BUILD_DIR] [RUNS]     (default: build-bench, an optimised build; 15 runs each)
#
# Both programs run on the offscreen platform and print "first-frame" on their first paint (menvo
# does so when MENVO_BENCH_FIRST_FRAME=1), then quit. menvo gets a throwaway configuration folder
# pointing at a backend that cannot be reached and no stored session, so it opens on Login; each
# run has its own instance socket. Exit status 3 when the ratio is above the goal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-bench}" && pwd)"
runs="${2:-15}"
app="$build/app/menvo"
baseline="$build/bench/bench_empty_window"
for binary in "$app" "$baseline"; do
  [[ -x "$binary" ]] || { echo "startup: $binary is missing; build menvo and bench_empty_window" >&2; exit 2; }
done
dir="$(mktemp -d /tmp/menvo-startup-XXXXXX)"
trap 'rm -rf "$dir"' EXIT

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

def first_frame_ms(binary):
    """Milliseconds from spawn to the program's "first-frame" line."""
    global counter
    counter += 1
    run_env = dict(env, MENVO_INSTANCE_SOCKET=f"menvo-startup-{os.getpid()}-{counter}")
    start = time.perf_counter_ns()
    proc = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run_env,
                            cwd=workdir, text=True)
    elapsed = None
    for line in proc.stdout:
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

# One unmeasured run of each warms the file cache and creates the configuration folder's files.
first_frame_ms(baseline)
first_frame_ms(app)
times = {"empty window": [], "menvo": []}
for _ in range(runs):
    times["empty window"].append(first_frame_ms(baseline))
    times["menvo"].append(first_frame_ms(app))

print(f"start-up to first frame, {runs} runs each (offscreen):")
for name, values in times.items():
    print(f"  {name:13s} median {statistics.median(values):7.1f} ms   min {min(values):7.1f}   max {max(values):7.1f}")
ratio = statistics.median(times["menvo"]) / statistics.median(times["empty window"])
print(f"  ratio         {ratio:.2f}x (goal <= 2x)")
sys.exit(0 if ratio <= 2.0 else 3)
PY
