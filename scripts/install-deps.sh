#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Idempotent and
# non-interactive: a second run only checks and returns in seconds.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache lld
  nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev libre2-dev
  libcurl4-openssl-dev libssl-dev uuid-dev libgumbo-dev libtree-sitter-dev
  libsdl2-dev libx11-dev libcairo2-dev libpango1.0-dev librsvg2-dev libpng-dev libjpeg-dev libgif-dev libwebp-dev
  libvterm-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libasio-dev libflatbuffers-dev flatbuffers-compiler libqrencode-dev zbar-tools
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
  clangd tmux vttest vim procps python3
  clang-16 libclang-rt-16-dev llvm-16
  chromium librsvg2-bin
  xvfb xdotool xclip zenity x11-xkb-utils x11-apps imagemagick dbus dunst libnotify-bin libsecret-tools gnome-keyring libglib2.0-bin xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

node_major="$(node --version 2>/dev/null | sed -E 's/^v([0-9]+).*/\1/' || echo 0)"
if [ "${node_major:-0}" -lt 20 ]; then
  echo "install-deps: warning: node $(node --version 2>/dev/null) is older than 20; typescript-language-server needs 20" >&2
fi

# Pinned npm packages: grammar sources compiled into the program, real test peers, and
# (as a development dependency) the peer of the structural search benchmark.
lock_hash="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
stamp="$here/node_modules/.brackwin-lock-hash"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  echo "install-deps: npm ci" >&2
  (cd "$here" && npm ci --ignore-scripts --legacy-peer-deps --no-audit --no-fund)
  echo "$lock_hash" > "$stamp"
fi
