# What the scripts share: a scratch X server, the program's window on it,
# and a Wine prefix set up the way the Windows build is run here.
# Sourced by the scripts, not run: . scripts/lib.sh

# Runs the calling script again in a network namespace of its own where it
# may (root, or unprivileged user namespaces), with loopback up: ports 8888
# and 50001 then never collide with anything else on the machine. Call as
# enter_own_network_namespace "$0" "$@"; it returns only where it may not,
# or once inside, and says which.
enter_own_network_namespace() {
  if [ -z "${E2E_IN_NETNS:-}" ] && command -v unshare >/dev/null; then
    local flags
    for flags in -n -rn; do
      if unshare $flags true 2>/dev/null; then
        exec env E2E_IN_NETNS=1 unshare $flags bash -c 'ip link set lo up 2>/dev/null || true; exec "$0" "$@"' "$@"
      fi
    done
  fi
  if [ -n "${E2E_IN_NETNS:-}" ]; then
    echo "in a network namespace of its own"
  else
    echo "in the machine's network namespace: ports 8888 and 50001 must be free"
  fi
}

# Starts Xvfb on the first free display and waits for it; sets xvfb_pid
# (for the caller's clean-up) and xvfb_display (":N"), and exports nothing.
start_xvfb() {
  local display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  xvfb_display=":$display"
}

# Prints the id of the first visible window named like Tolvesk on $DISPLAY,
# waiting up to `tries` tenths of a second for it; nothing when none came.
# Without a window manager, --name also finds Qt's hidden helper window:
# only visible ones count.
find_window() {
  local tries=$1 window=""
  for _ in $(seq "$tries"); do
    window=$(xdotool search --onlyvisible --name 'Tolvesk' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  printf '%s' "$window"
}

# Sets up the Wine prefix $WINEPREFIX, made first when it is not there
# yet: the windows drawn by Wine itself (without a window manager, unmanaged
# windows spare a two-second stall at every window close), and the
# dialogs' faces, "MS UI Gothic" (main window) and "ＭＳ Ｐゴシック"
# (settings), drawn with the proportional IPA face (fonts-ipafont-gothic)
# that stands for them. With the argument null, Wine's headless graphics
# driver: real windows without an X server. The settings take effect once
# wineserver restarts, which this does.
prepare_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    DISPLAY= wineboot -i >/dev/null 2>&1 || true
  fi
  if [ "${1:-}" = null ]; then
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
  fi
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
  wine reg add "$key" /v 'MS UI Gothic' /d IPAPGothic /f >/dev/null
  wine reg add "$key" /v 'ＭＳ Ｐゴシック' /d IPAPGothic /f >/dev/null
  wineserver -k || true
  wineserver -w
}

# The Debian package's version for the project's version $1: the project's
# version followed by the build's identity, "+git<commits>.<commit>", so
# that every build of a later commit is a later version and installs over
# the one before; a tree with changes not committed adds ".changed<UTC
# time>", later at every build. Outside a git checkout: $1 as it is.
package_version() {
  local base="$1" count hash version
  if ! count=$(git rev-list --count HEAD 2>/dev/null) || ! hash=$(git rev-parse --short=8 HEAD 2>/dev/null); then
    echo "$base"
    return
  fi
  version="${base}+git${count}.${hash}"
  if ! git diff --quiet HEAD -- 2>/dev/null; then
    version="${version}.changed$(date -u +%Y%m%d%H%M%S)"
  fi
  echo "$version"
}
