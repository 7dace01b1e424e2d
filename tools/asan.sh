#!/usr/bin/env bash
# Builds vemdar with AddressSanitizer and UndefinedBehaviorSanitizer into a
# private library, then runs the test suite and the fuzzer under it. Fails on
# any test failure and on any sanitizer report.
#
# R itself is not instrumented, so the sanitizer runtimes are preloaded into
# the R binary (only into it, not into the shell scripts that start it).
#
# Usage: tools/asan.sh [fuzz seconds]   (default $VEMDAR_FUZZ_SECONDS or 120)
# VEMDAR_ASAN_LIB keeps the instrumented library in a given directory;
# VEMDAR_ASAN_STAGES picks among "tests fuzz gctorture" (default all).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-${VEMDAR_FUZZ_SECONDS:-120}}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
lib=${VEMDAR_ASAN_LIB:-$tmp/lib}
mkdir -p "$lib"

cxx=$(R CMD config CXX17)
asan=$($cxx -print-file-name=libasan.so)
ubsan=$($cxx -print-file-name=libubsan.so)
for f in "$asan" "$ubsan"; do
  [ -e "$f" ] || { echo "asan.sh: $cxx has no $f (install libasan/libubsan)"; exit 1; }
done

# The flags go on the compiler, so they reach the link as well; the
# package's own src/Makevars is left as it is.
san="-fsanitize=address,undefined -fno-sanitize-recover -fno-omit-frame-pointer"
cat >"$tmp/Makevars" <<EOF
CXX17 = $cxx $san
CXX11 = $cxx $san
CXX = $cxx $san
EOF

# Build from a copy: objects compiled in place would be picked up by the
# next ordinary install of the working tree.
mkdir "$tmp/pkg"
git ls-files -z | tar --null -T - -cf - | tar -C "$tmp/pkg" -xf -
# The load test would open the instrumented library without the runtime.
R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --no-test-load -l "$lib" "$tmp/pkg" \
  >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
grep -q -- '-fsanitize=address' "$tmp/install.log" ||
  { cat "$tmp/install.log"; echo "asan.sh: the build was not instrumented"; exit 1; }

# detect_leaks=0: R frees little of its own memory at exit, and LeakSanitizer
# cannot tell R's blocks from ours (ours come from R_chk_calloc, inside
# libR); valgrind.sh checks for leaks by stack instead.
# allocator_may_return_null=1: a request too large for memory fails as
# malloc does, so R_chk_calloc raises its R error as it would in a user's
# session, rather than the sanitizer stopping the process.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:abort_on_error=0:exitcode=86:halt_on_error=1:detect_stack_use_after_return=0:log_path=$tmp/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87:log_path=$tmp/ubsan"
export R_LIBS="$lib" NOT_CRAN=true

reports() {
  local found=0 f
  for f in "$tmp"/asan.* "$tmp"/ubsan.*; do
    [ -e "$f" ] || continue
    found=1
    echo "---- sanitizer report $f"
    cat "$f"
  done
  return $found
}

run_r() {  # run_r label script [args...]
  local label=$1 script=$2 status start=$SECONDS
  shift 2
  echo "asan.sh: $label"
  set +e
  # R CMD sets up R's environment; exec then puts the runtimes on the R
  # binary alone (R -d passes no arguments to a debugger it does not know).
  R CMD sh -c 'exec env LD_PRELOAD="$0" "$R_HOME/bin/exec/R" "$@"' "$asan:$ubsan" \
    --vanilla --no-echo -f "$script" --args "$@" 2>&1 | tee "$tmp/$label.log"
  status=${PIPESTATUS[0]}
  set -e
  echo "asan.sh: $label took $((SECONDS - start)) s"
  if ! reports; then
    echo "asan.sh: sanitizer report during $label"
    [ -s "$tmp/last-case.R" ] && { echo "last fuzz case:"; cat "$tmp/last-case.R"; }
    return 1
  fi
  [ "$status" -eq 0 ] || { echo "asan.sh: $label exited with status $status"; return 1; }
}

# The runtime really is in the process and catches an overrun in it.
cat >"$tmp/selftest.R" <<'EOF'
maps <- readLines("/proc/self/maps")
stopifnot(any(grepl("libasan", maps)), any(grepl("libubsan", maps)))
library(vemdar)
stopifnot(any(grepl("libasan", readLines("/proc/self/maps"))))
cat("sanitizer runtime loaded; vemdar from", find.package("vemdar"), "\n")
EOF
run_r selftest "$tmp/selftest.R"

stages=${VEMDAR_ASAN_STAGES:-tests fuzz gctorture}
for s in $stages; do
  case $s in
    tests)
      run_r tests tools/run_tests.R
      tail -n 1 "$tmp/tests.log" | grep -Eq '^[0-9]+ passed, 0 failed$' ;;
    fuzz)
      run_r fuzz tools/fuzz.R --seconds "$fuzz_seconds" --last-case "$tmp/last-case.R" ;;
    gctorture)
      # Each case once under gctorture(TRUE), compared with a plain run: a
      # missing PROTECT shows as a changed value or a sanitizer report.
      run_r gctorture tools/fuzz.R --gctorture --seconds "${VEMDAR_GCTORTURE_SECONDS:-60}" \
        --seed 3 --max-cost 2e5 --last-case "$tmp/last-case.R" ;;
    *) echo "asan.sh: unknown stage $s"; exit 1 ;;
  esac
done
echo "asan.sh: no sanitizer reports"
