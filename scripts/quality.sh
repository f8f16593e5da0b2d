#!/usr/bin/env bash
# The quality runs CI makes after the test suite: the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the core and GUI suites
# (both run the two threads) under ThreadSanitizer, each fuzz target for a
# short run from its seed corpus, and the core and GUI tests built for
# Windows and run under Wine.
#   scripts/quality.sh [asan] [tsan] [fuzz] [windows]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
scripts/install-deps.sh --quality
jobs="$(nproc)"
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan fuzz windows)
fuzz_seconds="${FUZZ_SECONDS:-60}"
export QT_QPA_PLATFORM=offscreen

# The Wine prefix of the Windows tests (prepare_wine_prefix, scripts/lib.sh)
# is made once (about 15 s), then set for headless runs.

for step in "${steps[@]}"; do
  echo "=== quality: $step"
  case "$step" in
    asan)
      cmake --preset asan >/dev/null
      cmake --build build-asan --parallel "$jobs"
      # The sanitizers' options are the test preset's (CMakePresets.json).
      ctest --preset asan --parallel "$jobs"
      ;;
    tsan)
      # The GUI tests too: every one of them runs RelayThread beside the
      # user-interface thread. Qt is not instrumented; the suppressions name
      # the hand-overs inside it that ThreadSanitizer cannot see, each with
      # its reason.
      cmake --preset tsan -DTOLVESK_WINDOW=ON >/dev/null
      cmake --build build-tsan --parallel "$jobs" --target core_tests gui_tests
      ctest --preset tsan --parallel "$jobs"
      ;;
    fuzz)
      cmake --preset fuzz >/dev/null
      cmake --build build-fuzz --parallel "$jobs"
      for target in build-fuzz/fuzz/*_fuzz; do
        name="$(basename "$target" _fuzz)"
        corpus="build-fuzz/corpus-run/$name"
        mkdir -p "$corpus"
        cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
        echo "--- fuzzing $name for ${fuzz_seconds}s"
        "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" 2>&1 | tail -n 15
      done
      ;;
    windows)
      # The Windows build's core and GUI tests under Wine, headless: Wine's
      # "null" graphics driver runs real windows, input and screen pixels
      # included, with no X server. The prefix is made from scratch in the
      # build folder unless WINEPREFIX names one.
      export WINEDEBUG=-all
      export WINEPREFIX="${WINEPREFIX:-$PWD/build-mingw/wineprefix}"
      cmake --preset mingw >/dev/null
      cmake --build build-mingw --parallel "$jobs" --target core_tests gui_tests tolvesk
      prepare_wine_prefix null
      # One process at a time in the one prefix: tests that use input or the
      # clipboard disturb each other when several run at once. Every suite
      # runs whatever the ones before it give; the step fails if any failed.
      failed=0
      # The audio tests' sound server: its address is Wine's from the start,
      # and the tests start the server there (tests/support/pulse_sink.h).
      sound=$(mktemp -d /tmp/tolvesk-wine-sound.XXXXXX)
      export PULSE_SERVER="unix:$sound/native"
      # Each suite below in a Wine session of its own. Once a process has
      # started sound (the audio and speech suites, through winepulse), its
      # window calls ran many times slower in some runs here (after the core
      # suite in the same session most of all), so that cases waiting for a
      # frame ran out of time; and the soak, alone, takes a fifth of the time
      # it took as the 230th case of one long process.
      fresh_wine() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
      sound_cases='SpeechProgramTest.*:SpeechDialogTest.*:AudioPlayer*:Engine/SpeechProgramBadEngineTest.*'
      timeout 600 wine build-mingw/tests/core_tests.exe || failed=1
      fresh_wine
      timeout 1200 wine build-mingw/tests/gui_tests.exe --gtest_filter="-SoakTest.*:$sound_cases" || failed=1
      fresh_wine
      timeout 1500 wine build-mingw/tests/gui_tests.exe --gtest_filter='SoakTest.*' || failed=1
      fresh_wine
      timeout 900 wine build-mingw/tests/gui_tests.exe --gtest_filter="$sound_cases" || failed=1
      unset PULSE_SERVER
      rm -rf "$sound"  # the tests end their server when they end
      wineserver -k || true
      # tolvesk.exe serves the overlay to headless Chromium, checked by the
      # native build's probe (77: chromium or a namespace of its own missing).
      if [ -x build/tests/overlay_probe ]; then
        status=0
        timeout 300 tests/wine/overlay_wine.sh || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || failed=1
      fi
      [ "$failed" -eq 0 ]
      ;;
    package)
      # Not in the default list: .ci/run builds and checks the package itself.
      scripts/package-deb.sh --check
      ;;
    *)
      echo "unknown step: $step" >&2
      exit 2
      ;;
  esac
done
