#!/usr/bin/env bash
# Portability checks that a Linux x86-64 machine can make for the platforms
# users build on; fails on any error or warning.
#   windows  every src/*.cpp compiled to an object for x86_64-w64-mingw32
#            (the compiler family of Rtools, posix threads); no link: R.dll
#            is not here.
#   aarch64  the same for aarch64-linux-gnu, linked into a shared library
#            (R's symbols left to load time): no x86 intrinsics may leak out
#            of their guards.
#   macos    a syntax check by clang with __APPLE__ and __MACH__ defined and
#            __linux__ not, for arm64 and for x86_64. Apple's SDK is not
#            here, so the C library and libstdc++ headers are the GNU ones
#            (of the aarch64 cross toolchain for arm64): what it checks is
#            clang's C++ and the package's own platform guards.
#   ld64     no long double in src/ (its digits differ between platforms),
#            then tools/memcheck.sh ld64: a build where long double is
#            double runs the far-tail tests.
# Usage: tools/cross.sh [parts...] (default: all four). The compilers come
# from Debian's g++-mingw-w64-x86-64-posix, g++-aarch64-linux-gnu and clang
# (.ci/run installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
parts=${*:-windows aarch64 macos ld64}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
say() { echo "cross: $*"; }

rinc=$(Rscript -e 'cat(R.home("include"))')
cliinc=$(Rscript -e 'cat(system.file("include", package = "cli"))')
[ -n "$cliinc" ] || { say "the cli package (its C header) is missing"; exit 1; }
flags=(-std=gnu++17 -DNDEBUG -Wall -I"$rinc" -I"$cliinc")

# compile CXX [flags...]: every src/*.cpp with "${flags[@]}" and the extra
# flags; false, with the messages, on any diagnostic.
compile() {
  local cxx=$1 f bad=0 out
  shift
  command -v "$cxx" >/dev/null || { say "$cxx is not installed"; return 1; }
  for f in src/*.cpp; do
    out=$("$cxx" "${flags[@]}" "$@" "$f" 2>&1) || bad=1
    [ -z "$out" ] || { echo "$out"; bad=1; }
  done
  return $bad
}

clangxx=$(command -v clang++ || ls /usr/bin/clang++-[0-9]* 2>/dev/null | sort -V | tail -n 1 || true)
for part in $parts; do
  start=$SECONDS
  case $part in
    windows)
      mkdir -p "$tmp/win"
      compile x86_64-w64-mingw32-g++-posix -O2 -c -o "$tmp/win/obj.o" ;;
    aarch64)
      mkdir -p "$tmp/arm"
      for f in src/*.cpp; do
        aarch64-linux-gnu-g++ "${flags[@]}" -O2 -fpic -c "$f" \
          -o "$tmp/arm/$(basename "$f" .cpp).o" 2>"$tmp/arm.err" || { cat "$tmp/arm.err"; exit 1; }
        [ ! -s "$tmp/arm.err" ] || { cat "$tmp/arm.err"; exit 1; }
      done
      aarch64-linux-gnu-g++ -shared -o "$tmp/arm/vemdar.so" "$tmp"/arm/*.o
      # what other packages and R look up must be there
      aarch64-linux-gnu-nm -D --defined-only "$tmp/arm/vemdar.so" >"$tmp/arm.syms"
      for s in R_init_vemdar K0 m_multiply m_power vemdar_p; do
        grep -q " T $s\$" "$tmp/arm.syms" || { say "aarch64: $s is not defined"; exit 1; }
      done ;;
    macos)
      [ -n "$clangxx" ] || { say "no clang++"; exit 1; }
      apple=(-D__APPLE__ -D__MACH__ -U__linux__ -U__linux -Ulinux -U__gnu_linux__ -fsyntax-only)
      compile "$clangxx" --target=aarch64-linux-gnu "${apple[@]}"
      compile "$clangxx" --target=x86_64-linux-gnu "${apple[@]}" ;;
    ld64)
      if grep -n "long double" src/*.cpp src/*.h; then
        say "long double in src/ (above): use double-double (src/double_double.h)"; exit 1
      fi
      tools/memcheck.sh ld64 ;;
    *) say "unknown part $part"; exit 2 ;;
  esac
  say "$part: clean, $((SECONDS - start)) s"
done
