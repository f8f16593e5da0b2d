#!/usr/bin/env bash
# Builds the Windows program with mingw-w64 and writes
# dist/tolvesk-<version>-win64.zip: tolvesk.exe (statically linked, stripped)
# and a short read-me in Japanese for Windows users. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
cmake --preset mingw >/dev/null
cmake --build build-mingw --parallel "$(nproc)" --target tolvesk
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-mingw/CMakeCache.txt)
[ -n "$version" ] || { echo "no project version in build-mingw/CMakeCache.txt" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
x86_64-w64-mingw32-strip -o "$stage/tolvesk.exe" build-mingw/tolvesk.exe
# Notepad reads the read-me as UTF-8 by its byte order mark.
{ printf '\xef\xbb\xbf'; sed "s/@VERSION@/$version/" resources/windows/readme-ja.txt.in; } >"$stage/readme.txt"

# Nothing but system DLLs: a DLL of the compiler's would be missing on the
# user's machine.
allowed='^(KERNEL32|USER32|GDI32|COMDLG32|COMCTL32|WS2_32|msvcrt|ADVAPI32|SHELL32|ole32|WINHTTP|WINMM)\.dll$'
bad=$(x86_64-w64-mingw32-objdump -p "$stage/tolvesk.exe" | sed -n 's/^\s*DLL Name: //p' | grep -viE "$allowed" || true)
[ -z "$bad" ] || { echo "tolvesk.exe needs DLLs that Windows does not have: $bad" >&2; exit 1; }

mkdir -p dist
zip_path="dist/tolvesk-$version-win64.zip"
rm -f "$zip_path"
(cd "$stage" && zip -q -X -9 "$OLDPWD/$zip_path" tolvesk.exe readme.txt)
echo "wrote $zip_path ($(stat -c %s "$zip_path") bytes)"
