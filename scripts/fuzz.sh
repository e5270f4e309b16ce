#!/usr/bin/env bash
# Fuzzes a reader of outside input with libFuzzer for a bounded time:
#   scripts/fuzz.sh yaml [seconds]   the workspace YAML reader and the writer's round trip
#   scripts/fuzz.sh api [seconds]    the web service's /rpc body and /mcp messages
# (default 60 seconds). Builds with clang 16 into build-fuzz/, outside the normal g++ build. Clang
# 14 cannot compile libstdc++ 12's std::expected (it lacks conditionally
# trivial special members); clang 16 can, but still announces an older
# concepts level, under which libstdc++ hides <expected>, hence the
# __cpp_concepts definition. The corpus grows in build-fuzz/<target>-corpus; a
# crash leaves its input in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-yaml}"
seconds="${2:-60}"
cxx="${CXX_FUZZ:-clang++-16}"

if ! command -v "$cxx" >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q 'ok installed'; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends clang-16 libclang-rt-16-dev
fi

out=build-fuzz
corpus="$out/$target-corpus"
mkdir -p "$corpus"
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -g -O1 -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -fsanitize-ignorelist=scripts/fuzz-ignore.txt -Isrc)
seed() { printf '%b' "$2" > "$corpus/seed-$1"; }

case "$target" in
yaml)
"$cxx" "${flags[@]}" \
  src/workspace/yaml_fuzz.cpp src/workspace/yaml_reader.cpp src/workspace/yaml_writer.cpp \
  src/workspace/yaml_scalar.cpp src/workspace/yaml_key_order.cpp \
  src/base/json.cpp src/base/json_writer.cpp src/base/utf8.cpp \
  -lyaml -lfmt -o "$out/yaml_fuzz"

# Seeds: the shapes workspace files take, plus the tricky corners of YAML.
seed request 'id: r1\nname: 목록\nheaders:\n    - key: Accept\n      value: |2-\n         x\n        y\norder: 1e+06\n'
seed anchors 'a: &a {x: 1, y: [1, 2]}\nb:\n    <<: *a\n    y: 3\nc: *a\n'
seed flow '{"a": [1, "x", {"b": null}], "c": true, "d": -0.5e-3}\n'
seed scalars "a: 'it''s'\nb: \"\\\\t\\\\u00e9\\\\U0001F600\"\nc: |+\n    keep\n\nd: >-\n    folded\n    text\ne: !!str 1\n"
seed keys '? |-\n    multi\n    line\n:   - 1\n"": empty\n'

  ;;
api)
"$cxx" "${flags[@]}" \
  src/command/api_fuzz.cpp src/command/rpc_body.cpp src/command/mcp.cpp src/command/mcp_decode.cpp \
  src/command/mcp_tools.cpp \
  src/base/json.cpp src/base/json_reader.cpp src/base/json_writer.cpp src/base/utf8.cpp src/base/context.cpp \
  -lfmt -o "$out/api_fuzz"
seed rpc '{"method":"open_workspace","params":{"directory":"../x","path":"a"}}'
seed init '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}'
seed call '{"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"api_get_job","arguments":{"id":5}}}'
seed list '{"jsonrpc":"2.0","id":1.0,"method":"tools/list"}'
seed note '{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}'
  ;;
*)
  echo "usage: scripts/fuzz.sh yaml|api [seconds]" >&2
  exit 2
  ;;
esac

ASAN_OPTIONS=detect_leaks=1 "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -artifact_prefix="$out/" "$corpus"
