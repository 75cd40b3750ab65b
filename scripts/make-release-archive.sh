#!/bin/sh
# make-release-archive.sh VERSION OUT
#
# Packs the release build as the installable tree Brackwin.app/Contents/MacOS/brackwin,
# writes OUT/brackwin-VERSION-<platform>.tar.gz and prints the manifest entry for this
# platform ("url", "sha256", "version").
#
#   BRACKWIN_BUILD        the build directory (default: build/ of this checkout)
#   BRACKWIN_UPDATE_BASE  where the archive will be published (default: the placeholder
#                         endpoint); the entry's url is this base followed by the name
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 VERSION OUT" >&2
  exit 2
fi
version=$1
out=$2
case "$version" in
  ''|*[!0-9A-Za-z.+-]*) echo "$0: VERSION may hold only letters, digits, '.', '+' and '-'" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BRACKWIN_BUILD:-$here/build}
exe=$build/brackwin/brackwin
if [ ! -x "$exe" ]; then
  echo "$0: no executable at $exe (build the release first)" >&2
  exit 1
fi

case "$(uname -m)" in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  *) echo "$0: no published build for the machine $(uname -m)" >&2; exit 1 ;;
esac

base=${BRACKWIN_UPDATE_BASE:-}
case "$base" in *[![:space:]]*) ;; *) base=https://downloads.brackwin.invalid/releases ;; esac
while [ "${base%/}" != "$base" ]; do base=${base%/}; done
case "$base" in *'"'*|*'\'*) echo "$0: BRACKWIN_UPDATE_BASE may not hold '\"' or '\\'" >&2; exit 2 ;; esac

mkdir -p "$out"
out=$(cd "$out" && pwd)
name=brackwin-$version-$platform.tar.gz
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

mkdir -p "$stage/Brackwin.app/Contents/MacOS"
cp "$exe" "$stage/Brackwin.app/Contents/MacOS/brackwin"
chmod 0755 "$stage/Brackwin.app/Contents/MacOS/brackwin"
# Owners are not carried: the installing user owns what is unpacked.
tar czf "$out/$name.partial" -C "$stage" --owner=0 --group=0 --numeric-owner Brackwin.app
mv "$out/$name.partial" "$out/$name"

sha=$(sha256sum "$out/$name" | cut -d' ' -f1)
printf '{"url": "%s/%s", "sha256": "%s", "version": "%s"}\n' "$base" "$name" "$sha" "$version"
