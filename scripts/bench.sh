#!/usr/bin/env bash
# Builds the release program and the benchmarks, runs them and prints one table. Ratios against a
# reference measured in the same run lead (the machines are shared and noisy): start-up against a bare
# Qt window of the same size on the same private X server, an apply against the pauses it asks for.
#   RUNS=7 (start-ups per kind)  IDLE_SECONDS=30  BENCH_BUILD=build-bench (build folder)
#   BENCH_NO_BUILD=1 (run what is built)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
command -v python3 >/dev/null || { sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo; $sudo apt-get install -y -q python3; }
RUNS="${RUNS:-7}"
IDLE_SECONDS="${IDLE_SECONDS:-30}"
B="${BENCH_BUILD:-build-bench}"
if [ -z "${BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKBC_TESTS=OFF -DKBC_BENCH=ON >/dev/null
  cmake --build "$B" --target kbconfig bench_device bench_records bench_screen probe_startup >/dev/null
fi

work="$(mktemp -d /tmp/kbc_bench.XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server on a free display.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth /dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
display=":$(head -n1 "$work/displayfd")"
exec 3>&-

# Runs a command (in place of the calling subshell) in the program's environment: a fresh user data
# folder, the build tree's program folder, the private X server.
run_env() {
  local home="$work/home.$RANDOM$RANDOM"
  mkdir -p "$home/data" "$home/config" "$home/runtime"
  chmod 700 "$home/runtime"
  exec env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb KBCONFIG_HOME="$PWD/$B/app" \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" "$@"
}

: > "$work/startup.txt"
probe="$PWD/$B/bench/probe_startup"
for i in $(seq "$RUNS"); do
  for kb in all none; do
    line="$( (run_env KBCONFIG_SIMULATE="$kb" timeout 60 "$probe" app) 2>/dev/null | tail -n1)"
    echo "app-$kb $line" >> "$work/startup.txt"
    w="$(sed -n 's/.*width=\([0-9]*\).*/\1/p' <<<"$line")"
    h="$(sed -n 's/.*height=\([0-9]*\).*/\1/p' <<<"$line")"
    echo "bare-$kb $( (run_env timeout 60 "$probe" bare "${w:-800}" "${h:-600}") 2>/dev/null | tail -n1)" >> "$work/startup.txt"
  done
done

# Idle: the program with every simulated keyboard, after it has settled.
(run_env KBCONFIG_SIMULATE=all "$PWD/$B/app/kbconfig") >/dev/null 2>&1 &
app_pid=$!
sleep 5
tick="$(getconf CLK_TCK)"
cpu0="$(awk '{print $14 + $15}' "/proc/$app_pid/stat")"
sleep "$IDLE_SECONDS"
cpu1="$(awk '{print $14 + $15}' "/proc/$app_pid/stat")"
hwm="$(awk '/VmHWM/ {print $2}' "/proc/$app_pid/status")"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "idle cpu_ticks=$((cpu1 - cpu0)) tick=$tick seconds=$IDLE_SECONDS rss_kb=$hwm" > "$work/idle.txt"

"$B/bench/bench_device" --benchmark_format=json --benchmark_out="$work/device.json" >/dev/null 2>&1
"$B/bench/bench_records" --benchmark_format=json --benchmark_out="$work/records.json" >/dev/null 2>&1
"$B/bench/bench_screen" --benchmark_filter=BM_FullBurn --benchmark_format=json --benchmark_out="$work/screen.json" \
  >/dev/null 2>&1

python3 - "$work" <<'PY'
import json, statistics, sys, re
work = sys.argv[1]
runs = {}
for line in open(f"{work}/startup.txt"):
    kind, _, rest = line.partition(" ")
    vals = dict(re.findall(r"(\w+)=([\d.]+)", rest))
    if "first_paint_ms" in vals:
        runs.setdefault(kind, []).append(vals)
def med(kind, key):
    v = [float(r[key]) for r in runs.get(kind, [])]
    return statistics.median(v) if v else float("nan")
idle = dict(re.findall(r"(\w+)=([\d.]+)", open(f"{work}/idle.txt").read()))
dev = {b["name"]: b for b in json.load(open(f"{work}/device.json"))["benchmarks"]}
rec = {b["name"]: b for b in json.load(open(f"{work}/records.json"))["benchmarks"]}
scr = {b["name"]: b for b in json.load(open(f"{work}/screen.json"))["benchmarks"]}
rows = []
def row(what, ratio, value, ref):
    rows.append((what, ratio, value, ref))
for kb, label in (("all", "7 keyboards"), ("none", "no keyboard")):
    a, b = med(f"app-{kb}", "first_paint_ms"), med(f"bare-{kb}", "first_paint_ms")
    p = med(f"app-{kb}", "pauses_ms")
    row(f"start-up to first paint (first start), {label}", f"{a / b:.2f} x bare", f"{a:.0f} ms",
        f"bare {b:.0f} ms; pauses asked {p:.0f} ms; (app - pauses) / bare {(a - p) / b:.2f}")
for kb, label in (("all", "7 keyboards"), ("none", "no keyboard")):
    # Processor time until the first paint: what the start costs whatever else the machine runs.
    a, b = med(f"app-{kb}", "cpu_ms"), med(f"bare-{kb}", "cpu_ms")
    row(f"start-up CPU to first paint, {label}", f"{a / b:.2f} x bare", f"{a:.0f} ms", f"bare {b:.0f} ms")
rss, rss_bare = med("app-all", "rss_kb"), med("bare-all", "rss_kb")
row("peak RSS at first paint", f"{rss / rss_bare:.2f} x bare", f"{rss / 1024:.1f} MB", f"bare {rss_bare / 1024:.1f} MB")
row(f"peak RSS after {idle['seconds']} s idle", f"{float(idle['rss_kb']) / rss_bare:.2f} x bare",
    f"{float(idle['rss_kb']) / 1024:.1f} MB", "7 keyboards")
cpu = float(idle["cpu_ticks"]) / float(idle["tick"]) / float(idle["seconds"]) * 100
row(f"idle CPU over {idle['seconds']} s, 7 keyboards", f"{cpu:.2f} % of a core", "", "")
names = {0: "20-byte receiver (50A0)", 1: "520-byte feature (5002)", 2: "65-byte older (5001)"}
for i, n in names.items():
    b = dev.get(f"BM_FullApply/{i}/iterations:3/real_time")
    if b:
        row(f"full apply, {n}", f"{b['ratio']:.3f} x pauses", f"CPU {b['cpu_pct']:.1f} % of wall",
            f"{b['wall_ms']:.0f} ms for {b['pauses_ms']:.0f} ms of pauses")
b = scr.get("BM_FullBurn/iterations:3/real_time")
if b:
    row("full burn, 64 frames 240x135 (5003)", f"{b['ratio']:.3f} x pauses", f"{b['wall_ms']:.0f} ms",
        f"{b['pauses_ms']:.0f} ms of pauses, {int(b['reports'])} reports")
for n in (1, 10, 20):
    b = dev.get(f"BM_DiscoverScreenKeyboards/{n}/iterations:1/real_time")
    if b:
        row(f"discovery, {n} screen keyboard(s)", f"{b['ms_per_kb']:.1f} ms per keyboard", f"{b['real_time']:.0f} ms",
            f"found {int(b['found'])}")
for key, label in (("BM_ProfileStore/0", "load 1,000 profiles"), ("BM_ProfileStore/1", "save 1,000 profiles"),
                   ("BM_MacroStore/0", "load 10,000 macros"), ("BM_MacroStore/1", "save 10,000 macros")):
    b = rec.get(key)
    if b:
        row(f"store: {label}", "", f"{b['real_time']:.1f} ms", "")
b = rec.get("BM_MakeRecordId")
if b: row("new record id among 10,000 records", "", f"{b['real_time']:.2f} us", "")
b = rec.get("BM_XmlDeepNesting")
if b: row("XML, 200,000 nested elements (closed + open)", "", f"{b['real_time']:.0f} ms", "")
b = rec.get("BM_RingBufferTimeout/iterations:5/real_time")
if b: row("ring buffer 100-ms wait, late by", "", f"{b['late_ms']:.2f} ms", "")
w = [max(len(r[i]) for r in rows + [("measure", "ratio", "value", "reference")]) for i in range(4)]
fmt = "| " + " | ".join(f"{{:<{x}}}" for x in w) + " |"
print(fmt.format("measure", "ratio", "value", "reference"))
print("|" + "|".join("-" * (x + 2) for x in w) + "|")
for r in rows: print(fmt.format(*r))
PY
