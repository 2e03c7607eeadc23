# Sourced by run-tests.sh and run.sh: makes the Wine prefix of $WINEPREFIX once and starts an
# Xvfb display. Needs wine-env.sh's settings (or its own WINEPREFIX and HOME) first.

# The marker names the prefix's version: a prefix made by an older script is made again.
ready_marker="$WINEPREFIX/.pm-ready-3"

prepare_prefix() {
  [ -f "$ready_marker" ] && return 0
  rm -rf "$WINEPREFIX"
  mkdir -p "$HOME"
  echo "creating the Wine prefix $WINEPREFIX"
  # No offer to install Mono or Gecko while the prefix is made.
  WINEDLLOVERRIDES="mscoree,mshtml=d;winemenubuilder.exe=d" wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
  # A crashing test must fail at once, not wait on a crash dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
  # The windows' faces draw with the installed Chinese font; without these keys Wine silently
  # takes some other face and the GBK texts show as boxes.
  local face
  for face in 微软雅黑 宋体; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ \
      /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1 </dev/null
  done
  # The frame's test copy that checks the faces and positions used before Vista runs as XP.
  wine reg add 'HKCU\Software\Wine\AppDefaults\app_frame_xp_test.exe' /v Version /t REG_SZ \
    /d winxp /f >/dev/null 2>&1 </dev/null
  wineserver -w
  touch "$ready_marker"
}

xvfb_pid=
start_xvfb() {
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    # A session of its own: a Ctrl-C in the terminal must not take the display from the programs
    # that are still ending; the caller stops it by its process id.
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { export DISPLAY=":$n"; return 0; }
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null
  done
  echo "no Xvfb display could be started" >&2
  xvfb_pid=
}
