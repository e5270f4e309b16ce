#!/usr/bin/env bash
# Installs every Debian package that building and testing Corvane needs.
# Idempotent: packages already present are left alone, and apt's lists are only
# refreshed when something is missing.
set -euo pipefail

packages=(
  # toolchain (ccache only speeds up rebuilds)
  g++ cmake ninja-build make pkg-config git ca-certificates ccache
  # the fuzz targets: clang 16 with libFuzzer and the sanitizer runtimes
  clang-16 libclang-rt-16-dev
  # libraries
  libfmt-dev rapidjson-dev libssl-dev libyaml-dev
  libsecret-1-dev
  libcurl4-openssl-dev libre2-dev
  libboost1.81-dev
  # the script worker's confinement
  libseccomp-dev
  # gRPC requests: the generic stub, dynamic messages, the reflection protocol's .proto
  libgrpc++-dev libprotobuf-dev libprotoc-dev protobuf-compiler grpc-proto
  # tests and benchmarks
  libgtest-dev libgmock-dev nlohmann-json3-dev python3 python3-yaml
  gnome-keyring dbus
  # browser tests of the front end (never a downloaded browser)
  chromium fonts-noto-cjk
  # the desktop window (a module only desktop mode loads) and its tests under Xvfb
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth x11-utils
  # the mock server's load benchmark
  wrk
)

# Node.js and npm run the MCP client tests (and later the front end). A
# machine that already has them (any recent version) keeps its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
