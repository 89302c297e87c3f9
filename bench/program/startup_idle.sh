#!/usr/bin/env bash
# Start-up and idle cost of the program `folvia` against named peers, in the same run:
# - start-up: from exec to the page's report that it is ready (the editor's page after win.ready answered;
#   the peer's page on load), for folvia and for a minimal GTK + WebKitGTK program loading the same page
#   (bench/program/minimal_webview.c), median of RUNS runs each;
# - idle: context switches (wake-ups) per second and CPU share over IDLE_SECONDS with the window open and
#   nothing happening, for folvia (its 8 ms loop) and for a plain GTK window in g_main_loop_run.
# Runs inside a virtual display when there is none. Writes only into a fresh folder under the temporary folder.
# Usage: bench/program/startup_idle.sh [build dir, default build/release]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build="${1:-build/release}"
if [ -z "${DISPLAY:-}" ] && [ -z "${BENCH_IN_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" env BENCH_IN_XVFB=1 "$0" "$@"
fi
export GDK_BACKEND=x11 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
RUNS="${RUNS:-5}"
IDLE_SECONDS="${IDLE_SECONDS:-10}"

work="$(mktemp -d)"
chmod 700 "$work"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/app/web" "$work/srv" "$work/home/run" "$work/home/tmp"
chmod 700 "$work/home/run" "$work/home/tmp"
touch "$work/srv/r"
cp "$build/folvia" "$work/app/folvia"
gcc -O2 -o "$work/minimal_webview" bench/program/minimal_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

# A loopback server that logs the arrival time of each report.
cat > "$work/server.py" <<'PY'
import http.server, sys, time
class H(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        open(sys.argv[2], 'a').write("%.6f %s\n" % (time.time(), self.path))
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
open(sys.argv[3], 'w').write(str(s.server_address[1]))
s.serve_forever()
PY
(cd "$work/srv" && exec python3 "$work/server.py" "$work/srv" "$work/log" "$work/port") &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(cat "$work/port")"

cat > "$work/app/web/index.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"></head><body style="background:#0f172a;color:#fff">
<p>benchmark page</p><script>
function report(s) { var i = new Image(); i.src = 'http://127.0.0.1:$port/r?' + s + '&' + Date.now(); }
if (window.velora) velora.invoke('win.ready').then(function () { report('ready'); });
else report('ready');
</script></body></html>
HTML

env_home=(HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
          XDG_RUNTIME_DIR="$work/home/run" TMPDIR="$work/home/tmp" XDG_CACHE_HOME="$work/home/cache")

# startup PROGRAM ARGS...: seconds from exec to the page's "ready" report; the program is then ended.
startup() {
  : > "$work/log"
  local start
  start="$(date +%s.%N)"
  env "${env_home[@]}" "$@" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1 600); do grep -q "/r?ready" "$work/log" 2>/dev/null && break; sleep 0.02; done
  local end
  end="$(grep "/r?ready" "$work/log" | head -1 | cut -d' ' -f1)"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  python3 -c "print('%.3f' % ($end - $start))"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours=$(for _ in $(seq 1 "$RUNS"); do startup "$work/app/folvia"; done | median)
peer=$(for _ in $(seq 1 "$RUNS"); do startup "$work/minimal_webview" "file://$work/app/web/index.html"; done | median)
echo "start-up, exec to page ready (median of $RUNS): folvia ${ours}s, minimal GTK+WebKitGTK ${peer}s, ratio $(python3 -c "print('%.2f' % ($ours / $peer))")"

# idle PROGRAM ARGS...: "wake-ups/s cpu%" over IDLE_SECONDS once the window is up (2 s after start-up).
idle() {
  env "${env_home[@]}" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 6
  local hz
  hz="$(getconf CLK_TCK)"
  read -r v1 n1 < <(awk '/^voluntary_ctxt_switches/ {v=$2} /^nonvoluntary_ctxt_switches/ {n=$2} END {print v, n}' /proc/$pid/status)
  t1="$(awk '{print $14 + $15}' /proc/$pid/stat)"
  sleep "$IDLE_SECONDS"
  read -r v2 n2 < <(awk '/^voluntary_ctxt_switches/ {v=$2} /^nonvoluntary_ctxt_switches/ {n=$2} END {print v, n}' /proc/$pid/status)
  t2="$(awk '{print $14 + $15}' /proc/$pid/stat)"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  python3 -c "print('%.1f wake-ups/s, %.2f%% CPU' % ((($v2 + $n2) - ($v1 + $n1)) / $IDLE_SECONDS, 100.0 * ($t2 - $t1) / $hz / $IDLE_SECONDS))"
}
echo "idle, main thread of the UI process over ${IDLE_SECONDS}s: folvia $(idle "$work/app/folvia"); plain GTK g_main_loop_run $(idle "$work/minimal_webview" x idle)"
