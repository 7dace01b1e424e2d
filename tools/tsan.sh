#!/usr/bin/env bash
# Builds vemdar with ThreadSanitizer into a private library, then runs the
# test suite and a short fuzz with the dense products shared between 2 and
# then 4 threads. Fails on any ThreadSanitizer report and on any failed test.
#
# R itself is not instrumented, so the runtime is preloaded into the R binary
# (only into it, not into the shell scripts that start it). A first run
# checks that the runtime does catch a race: a tiny racy library built here
# must be reported.
#
# Usage: tools/tsan.sh [fuzz seconds per thread count]   (default $VEMDAR_TSAN_FUZZ_SECONDS or 30)
# VEMDAR_TSAN_FILTER runs only the test files matching it.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-${VEMDAR_TSAN_FUZZ_SECONDS:-30}}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
lib=$tmp/lib
mkdir -p "$lib"

cxx=$(R CMD config CXX17)
tsan=$($cxx -print-file-name=libtsan.so)
[ -e "$tsan" ] || { echo "tsan.sh: $cxx has no libtsan.so (install libgcc-N-dev)"; exit 1; }

san="-fsanitize=thread -fno-omit-frame-pointer"
cat >"$tmp/Makevars" <<EOF
CXX17 = $cxx $san
CXX11 = $cxx $san
CXX = $cxx $san
CC = $(R CMD config CC) $san
EOF

# Build from a copy: objects compiled in place would be picked up by the
# next ordinary install of the working tree.
mkdir "$tmp/pkg"
git ls-files -z | tar --null -T - -cf - | tar -C "$tmp/pkg" -xf -
R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --no-test-load -l "$lib" "$tmp/pkg" \
  >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
grep -q -- '-fsanitize=thread' "$tmp/install.log" ||
  { cat "$tmp/install.log"; echo "tsan.sh: the build was not instrumented"; exit 1; }

# report_signal_unsafe=0: R's own SIGINT handler (the interrupt tests send
# SIGINT) is not async-signal-safe, which is R's business, not ours.
tsan_options() {  # tsan_options log-prefix
  echo "halt_on_error=0:exitcode=66:report_signal_unsafe=0:second_deadlock_stack=1:log_path=$1"
}
export R_LIBS="$lib" NOT_CRAN=true VEMDAR_MEMCHECK=tsan

# Some kernels map memory where the runtime wants its shadow; without
# address randomisation it fits.
launch=()
probe() {
  TSAN_OPTIONS="$(tsan_options "$tmp/probe")" "${launch[@]}" R CMD sh -c \
    'exec env LD_PRELOAD="$0" "$R_HOME/bin/exec/R" "$@"' "$tsan" \
    --vanilla --no-echo -e 'cat("ok\n")' 2>&1 | grep -qx ok
}
if ! probe; then
  launch=(setarch "$(uname -m)" -R)
  probe || { echo "tsan.sh: ThreadSanitizer cannot run R here"; exit 1; }
fi
rm -f "$tmp"/probe.*

reports() {  # reports log-prefix
  local found=0 f
  for f in "$1".*; do
    [ -e "$f" ] || continue
    found=1
    echo "---- ThreadSanitizer report $f"
    cat "$f"
  done
  return $found
}

run_r() {  # run_r label script [args...]
  local label=$1 script=$2 status start=$SECONDS
  shift 2
  echo "tsan.sh: $label"
  set +e
  TSAN_OPTIONS="$(tsan_options "$tmp/tsan-$label")" "${launch[@]}" R CMD sh -c \
    'exec env LD_PRELOAD="$0" "$R_HOME/bin/exec/R" "$@"' "$tsan" \
    --vanilla --no-echo -f "$script" --args "$@" 2>&1 | tee "$tmp/$label.log"
  status=${PIPESTATUS[0]}
  set -e
  echo "tsan.sh: $label took $((SECONDS - start)) s"
  if ! reports "$tmp/tsan-$label"; then
    echo "tsan.sh: ThreadSanitizer report during $label"
    return 1
  fi
  [ "$status" -eq 0 ] || { echo "tsan.sh: $label exited with status $status"; return 1; }
}

# nm's output goes to a file: under pipefail, grep -q leaving early would
# fail nm with SIGPIPE and this check with it.
nm -D "$lib/vemdar/libs/vemdar.so" >"$tmp/vemdar.syms"
grep -q __tsan_ "$tmp/vemdar.syms" ||
  { echo "tsan.sh: vemdar.so has no ThreadSanitizer calls"; exit 1; }

# The runtime is in the process, vemdar is instrumented, and a race between
# two threads in an instrumented library is reported.
cat >"$tmp/race.c" <<'EOF'
#include <pthread.h>
#include <Rinternals.h>
static double shared;
static void *bump(void *p) { shared += 1; return p; }
SEXP race(void)
{
    pthread_t t;
    pthread_create(&t, NULL, bump, NULL);
    shared += 1;
    pthread_join(t, NULL);
    return Rf_ScalarReal(shared);
}
EOF
(cd "$tmp" && R_MAKEVARS_USER="$tmp/Makevars" R CMD SHLIB race.c >race-build.log 2>&1) ||
  { cat "$tmp/race-build.log"; exit 1; }
cat >"$tmp/selftest.R" <<EOF
stopifnot(any(grepl("libtsan", readLines("/proc/self/maps"))))
library(vemdar)
dyn.load("$tmp/race.so")
invisible(.Call("race"))
EOF
TSAN_OPTIONS="$(tsan_options "$tmp/selftest")" "${launch[@]}" R CMD sh -c \
  'exec env LD_PRELOAD="$0" "$R_HOME/bin/exec/R" "$@"' "$tsan" \
  --vanilla --no-echo -f "$tmp/selftest.R" >"$tmp/selftest.log" 2>&1 || true
if grep -qs "data race" "$tmp"/selftest.*; then
  echo "tsan.sh: runtime loaded, vemdar instrumented, a planted race is reported"
else
  cat "$tmp/selftest.log" "$tmp"/selftest.* 2>/dev/null || true
  echo "tsan.sh: the planted race was not reported"
  exit 1
fi

for threads in 2 4; do
  export VEMDAR_THREADS=$threads
  run_r "tests-$threads" tools/run_tests.R ${VEMDAR_TSAN_FILTER:+"$VEMDAR_TSAN_FILTER"}
  tail -n 1 "$tmp/tests-$threads.log" | grep -Eq '^[0-9]+ passed, 0 failed$'
  # Costs up to 1e9 multiply-adds reach matrix orders whose products are
  # shared between threads (m >= 400).
  run_r "fuzz-$threads" tools/fuzz.R --seconds "$fuzz_seconds" --seed "$threads" --max-cost 1e9
done
echo "tsan.sh: no ThreadSanitizer reports"
