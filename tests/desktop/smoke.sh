#!/usr/bin/env bash
# Desktop smoke test: one run of the real program in a virtual X server with a window manager,
# to catch a broken window (not to test WebKit).
#
#   tests/desktop/smoke.sh [path/to/hearthwell]     (default $HEARTHWELL_BIN, else build/hearthwell)
#
# It starts itself again under xvfb-run on a private 1920x1080 screen. The page is driven
# through the window's test hook: HEARTHWELL_DESKTOP_TEST_DIR names a folder from which the window
# runs 1.js, 2.js, … in the page and writes N.out (see shell_linux.cpp); unset, the hook is inert.
set -euo pipefail

# Always a private virtual screen, large enough for the window, never the desktop one is run from.
if [ "${HW_DESKTOP_TEST_SCREEN:-}" != private ]; then
  exec env HW_DESKTOP_TEST_SCREEN=private xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

BIN=${1:-${HEARTHWELL_BIN:-build/hearthwell}}
TITLE="桐荫里 Hearthwell"
[ -x "$BIN" ] || { echo "smoke: no program at $BIN" >&2; exit 1; }

WORK=$(mktemp -d)
DATA="$WORK/data"
HOOK="$WORK/hook"
mkdir -p "$DATA" "$HOOK"
APP_PID=""
WM_PID=""
cleanup() {
  local rc=$?
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null || true
  if [ $rc -eq 0 ]; then rm -rf "$WORK"; else echo "smoke: kept $WORK" >&2; fi
}
trap cleanup EXIT

fail() {
  echo "smoke: FAIL: $*" >&2
  for f in "$WORK/stdout" "$WORK/stderr"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }; done
  exit 1
}
pass() { echo "smoke: ok   $*"; }

# wait_for SECONDS COMMAND...: retries the command every 0.1 s.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# page SCRIPT: runs the script as an async function body in the page; OUT is its N.out line,
# {"ok":true,"value":…} or {"ok":false,"error":"…"}.
N=0
OUT=""
page_start() {
  N=$((N + 1))
  printf '%s\n' "$1" > "$HOOK/$N.js.tmp"
  mv "$HOOK/$N.js.tmp" "$HOOK/$N.js"
}
page() {
  page_start "$1"
  wait_for 15 test -s "$HOOK/$N.out" || fail "the page did not run script $N"
  OUT=$(cat "$HOOK/$N.out")
}

geometry() { xwininfo -id "$WIN" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'; }
size_is() { [ "$(geometry | cut -d' ' -f3-)" = "$1 $2" ]; }
wm_state() { xprop -id "$WIN" WM_STATE | awk -F': *' '/window state/{print $2}'; }
state_is() { [ "$(wm_state)" = "$1" ]; }

openbox >/dev/null 2>&1 &
WM_PID=$!
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

# A home of its own, whose download folder is "下载" as on a Chinese desktop.
HOME_DIR="$WORK/home"
mkdir -p "$HOME_DIR/.config"
echo 'XDG_DOWNLOAD_DIR="$HOME/下载"' >"$HOME_DIR/.config/user-dirs.dirs"

HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" HEARTHWELL_DATA_DIR="$DATA" HEARTHWELL_DESKTOP_TEST_DIR="$HOOK" \
  "$BIN" >"$WORK/stdout" 2>"$WORK/stderr" &
APP_PID=$!

# The window, by title.
find_window() { WIN=$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -1); [ -n "$WIN" ]; }
wait_for 30 find_window || fail "no window titled $TITLE"
[ "$(xdotool getwindowname "$WIN")" = "$TITLE" ] || fail "title is $(xdotool getwindowname "$WIN")"
pass "window $WIN titled $TITLE"

# The window came with its module; the program itself links nothing of it.
grep -q '/hearthwell-window.so$' /proc/"$APP_PID"/maps || fail "the window module is not loaded"
! ldd "$BIN" | grep -Eq 'libgtk|libwebkit' || fail "the program links the desktop libraries: $(ldd "$BIN" | grep -E 'libgtk|libwebkit')"
pass "window module loaded, program without GTK"

wait_for 5 size_is 1440 900 || fail "size is $(geometry), not 1440x900"
pass "size 1440x900"

# No decorations: the Motif hint asks for none and the window manager added no frame.
xprop -id "$WIN" _MOTIF_WM_HINTS | grep -q '= 0x2, 0x0, 0x0' || fail "decorations: $(xprop -id "$WIN" _MOTIF_WM_HINTS)"
xprop -id "$WIN" _NET_FRAME_EXTENTS | grep -q '= 0, 0, 0, 0' || fail "frame: $(xprop -id "$WIN" _NET_FRAME_EXTENTS)"
pass "no decorations"

xprop -id "$WIN" WM_NORMAL_HINTS | grep -q 'minimum size: 1180 by 740' || fail "min size: $(xprop -id "$WIN" WM_NORMAL_HINTS)"
pass "minimum size 1180x740"

# Painted: inside its rounded corners the window shows more than one colour (its background)
# once the page has loaded.
wait_for 30 grep -qs '^loaded ' "$HOOK/events" || fail "the page did not load"
colours() { convert "$WORK/shot.png" -crop 1400x860+20+20 +repage -format %k info:; }
painted() {
  import -window "$WIN" "$WORK/shot.png" 2>/dev/null || return 1
  [ "$(colours)" -gt 1 ]
}
wait_for 15 painted || fail "the window shows nothing but one colour"
pass "page painted ($(colours) colours)"

# The bridge: the API base is the address the log announced, and the API admits the page's origin.
wait_for 10 grep -q '本地接口 http://' "$DATA"/logs/hearthwell-*.log || fail "no start line in the log"
BASE=$(grep -o '本地接口 http://[0-9.:]*' "$DATA"/logs/hearthwell-*.log | head -1 | cut -d' ' -f2)
page 'return await window.hearthwell.GetApiBase()'
[ "$OUT" = "{\"ok\":true,\"value\":\"$BASE\"}" ] || fail "GetApiBase answered $OUT, the log says $BASE"
page "const r = await fetch(await window.hearthwell.GetApiBase() + '/api/health'); return r.status"
[ "$OUT" = '{"ok":true,"value":200}' ] || fail "the page could not reach the API: $OUT"
pass "GetApiBase = $BASE, reachable from the page"

# The page's font lists hold only faces the machine has (and the generic ones), in the theme's order,
# so the login text draws in the same face as with the whole list.
page 'const list = document.documentElement.style.getPropertyValue("--hw-font").split(",").map((f) => f.trim().replace(/"/g, ""));
  const faces = new Set(window.hearthwell.FontFamilies || []);
  const missing = list.filter((f) => !faces.has(f) && !["HW Signs", "system-ui", "sans-serif"].includes(f));
  if (!faces.has("WenQuanYi Micro Hei") || missing.length || list[0] !== "HW Signs") return list.join(", ");
  return "ok"'
[ "$OUT" = '{"ok":true,"value":"ok"}' ] || fail "font list: $OUT"
pass "font list narrowed to the machine's faces"

page 'const i = await window.hearthwell.GetAppInfo();
  const want = {product_id: "hearthwell", name: "桐荫里 Hearthwell", version: "1.0.0", vendor: "远舟软件"};
  const keys = Object.keys(i).sort().join(",");
  if (keys !== "name,phone,product_id,vendor,version") return "keys " + keys;
  for (const k in want) if (i[k] !== want[k]) return k + " = " + i[k];
  return typeof i.phone === "string" && i.phone.length > 0 ? "same" : "no phone"'
[ "$OUT" = '{"ok":true,"value":"same"}' ] || fail "GetAppInfo: $OUT"
pass "GetAppInfo is the product map"

# A download goes to the download folder without a question, and the page says where it went.
page 'const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob(["\ufeff编号,姓名\r\n"], {type: "text/csv"}));
  a.download = "hearthwell-smoke.csv";
  document.body.appendChild(a); a.click(); a.remove();
  for (let i = 0; i < 100; i++) {
    const n = document.querySelector(".el-notification");
    if (n) return n.textContent;
    await new Promise((r) => setTimeout(r, 100));
  }
  return "no notice"'
SAVED="$HOME_DIR/下载/hearthwell-smoke.csv"
[ -s "$SAVED" ] || fail "no file at $SAVED: $(ls -R "$HOME_DIR" 2>&1 | head -5)"
printf '\xef\xbb\xbf编号,姓名\r\n' | cmp -s - "$SAVED" || fail "the saved file differs from what the page offered"
case "$OUT" in *"已保存到 下载/hearthwell-smoke.csv"*"打开所在文件夹"*) ;; *) fail "download notice: $OUT" ;; esac
pass "download saved to 下载/hearthwell-smoke.csv and announced"

# Maximise and back.
read -r SCREEN_W SCREEN_H < <(xwininfo -root | awk '/Width:/{w=$NF} /Height:/{h=$NF} END{print w, h}')
page 'await window.hearthwell.WindowToggleMaximise(); return 1'
wait_for 10 size_is "$SCREEN_W" "$SCREEN_H" || fail "maximised size is $(geometry)"
page 'await window.hearthwell.WindowToggleMaximise(); return 1'
wait_for 10 size_is 1440 900 || fail "restored size is $(geometry)"
pass "maximise ${SCREEN_W}x${SCREEN_H} and back"

# Minimise, then bring it back for the drag.
page 'await window.hearthwell.WindowMinimise(); return 1'
wait_for 10 state_is Iconic || fail "window state after minimise: $(wm_state)"
xdotool windowactivate "$WIN" 2>/dev/null || xdotool windowmap "$WIN"
wait_for 10 state_is Normal || fail "window state after restore: $(wm_state)"
pass "minimise and restore"

# Drag: a bar marked as the page's drag region follows the pointer once it moves past 3 px.
page 'const bar = document.createElement("div");
  bar.style.cssText = "position:fixed;left:0;top:0;right:0;height:40px;z-index:2147483647;background:#2f6fed;--hw-drag:drag";
  document.body.appendChild(bar); return 1'
read -r X0 Y0 _ < <(geometry)
xdotool mousemove $((X0 + 400)) $((Y0 + 20)) mousedown 1
# Small steps with the button held until the window follows (the page's word that a drag started
# may take a moment on a busy machine), then a longer way, then let go.
for _ in $(seq 1 100); do
  xdotool mousemove_relative -- 2 1
  sleep 0.1
  read -r X1 Y1 _ < <(geometry)
  [ "$X1 $Y1" != "$X0 $Y0" ] && break
done
for _ in 1 2 3 4 5 6 7 8 9 10; do xdotool mousemove_relative -- 10 5; sleep 0.05; done
xdotool mouseup 1
moved() { read -r X1 Y1 _ < <(geometry); [ $((X1 - X0)) -ge 60 ] && [ $((Y1 - Y0)) -ge 30 ]; }
wait_for 5 moved || fail "the bar did not drag the window: from $X0,$Y0 to $(geometry)"
pass "drag from $X0,$Y0 to $X1,$Y1"

# Quit: shutdown runs once and the program ends with status 0. The window may be gone before the
# script's result is written, so only the exit counts.
page_start 'window.hearthwell.Quit(); return 1'
exited() { ! kill -0 "$APP_PID" 2>/dev/null; }
wait_for 20 exited || fail "the program did not end after Quit"
set +e
wait "$APP_PID"
rc=$?
set -e
APP_PID=""
[ $rc -eq 0 ] || fail "exit status $rc"
count=$(cat "$DATA"/logs/hearthwell-*.log | grep -c '程序退出' || true)
[ "$count" -eq 1 ] || fail "$count lines 程序退出 in the log"
pass "Quit: exit 0, one 程序退出"
echo "smoke: passed"
