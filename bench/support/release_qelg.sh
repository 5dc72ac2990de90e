# bench/support/release_qelg.sh: sourced by the window scripts; sets $root and $qelg, the binary
# given as the first argument, else the release build, made first.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ $# -ge 1 ]; then
  qelg=$1
else
  cmake --preset release >/dev/null && cmake --build --preset release --target qelg >/dev/null
  qelg="$root/build/release/qelg"
fi
