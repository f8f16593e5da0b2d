#!/usr/bin/env bash
# The Debian package's version (package_version, scripts/lib.sh) in a
# scratch git repository: it carries the commit count and the commit, a
# later commit gives a later version, a change not committed a later one
# again, so that apt-get install of a newer build never keeps the older one;
# outside a git checkout the project's version stays.
set -euo pipefail
. "$1/scripts/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
cd "$scratch"
[ "$(GIT_DIR="$scratch/none" package_version 3.0)" = 3.0 ] || fail "outside a checkout: $(package_version 3.0)"

git init -q .
git config user.email test@example.com
git config user.name test
echo one >file && git add file && git commit -q -m one
echo two >file && git commit -q -am two
first=$(package_version 3.0)
[ "$first" = "3.0+git2.$(git rev-parse --short=8 HEAD)" ] || fail "after two commits: $first"
dpkg --compare-versions "$first" gt 3.0 || fail "$first is not later than 3.0"

echo three >file
changed=$(package_version 3.0)
[[ "$changed" == "$first.changed"* ]] || fail "a change not committed: $changed"
dpkg --compare-versions "$changed" gt "$first" || fail "$changed is not later than $first"

git commit -q -am three
later=$(package_version 3.0)
[ "$later" = "3.0+git3.$(git rev-parse --short=8 HEAD)" ] || fail "after three commits: $later"
dpkg --compare-versions "$later" gt "$changed" || fail "$later is not later than $changed"
echo "package versions: $first, $changed, $later"
