#!/usr/bin/env bash
# Builds vemdar into a private library for one checker and runs what that
# checker should see; fails on any report and on any failed test or case.
#
# Usage: tools/memcheck.sh MODE [fuzz seconds]
#   asan      AddressSanitizer and UBSan: the test suite, the fuzz (default
#             $VEMDAR_FUZZ_SECONDS or 120 s) and a gctorture pass
#             (VEMDAR_ASAN_STAGES picks among "tests fuzz gctorture").
#   tsan      ThreadSanitizer: the test files that run threads and a fuzz
#             (default $VEMDAR_TSAN_FUZZ_SECONDS or 30 s) on 2 and then 4
#             threads (VEMDAR_TSAN_FILTER: other test files).
#   valgrind  memcheck: the tests that exercise the package's memory (every
#             routine, its errors and interrupts, the product's paths and
#             threads, the progress bar) and a fuzz (default
#             $VEMDAR_VALGRIND_FUZZ_SECONDS or 60 s; 0 for none); not the
#             accuracy grids, which valgrind would run 30 times slower for
#             nothing new. VEMDAR_VALGRIND_SHARD=1 or 2 runs one of two
#             halves of those files, for two processes at once;
#             VEMDAR_VALGRIND_FILTER other files.
#   fma       not a memory check: a build with fused multiply-adds enabled
#             (-O2 -mfma -mavx2, as -march=native would on this processor)
#             must give the plain build's results bit for bit.
#   ld64      not a memory check: a build in which long double is double
#             (-mlong-double-64), as on macOS arm64: the far-tail test files
#             (VEMDAR_LD64_FILTER for others) must pass there too, to the
#             same bounds against exact rationals.
# R itself is not instrumented: the sanitizer runtimes are preloaded into the
# R binary only (not into the shell scripts that start it).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case $mode in
  asan) fuzz_seconds=${2:-${VEMDAR_FUZZ_SECONDS:-120}} ;;
  tsan) fuzz_seconds=${2:-${VEMDAR_TSAN_FUZZ_SECONDS:-30}} ;;
  valgrind) fuzz_seconds=${2:-${VEMDAR_VALGRIND_FUZZ_SECONDS:-60}} ;;
  fma|ld64) ;;
  *) echo "usage: tools/memcheck.sh asan|tsan|valgrind|fma|ld64 [fuzz seconds]"; exit 2 ;;
esac
say() { echo "memcheck $mode: $*"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
lib=$tmp/lib
[ "$mode" = asan ] && lib=${VEMDAR_ASAN_LIB:-$lib}
mkdir -p "$lib"
cxx=$(R CMD config CXX17)

# build [flags]: installs a copy of the tree (objects compiled in place would
# be picked up by the next ordinary install) with the flags on the compiler,
# so that they reach the link as well; src/Makevars is left as it is.
build() {
  local flags=${1:-} into=${2:-$lib}
  rm -rf "$tmp/pkg" && mkdir "$tmp/pkg"
  git ls-files -z | tar --null -T - -cf - | tar -C "$tmp/pkg" -xf -
  local mv=/dev/null
  if [ -n "$flags" ]; then
    mv=$tmp/Makevars
    printf 'CXX17 = %s %s\nCXX11 = %s %s\nCXX = %s %s\nCC = %s %s\n' "$cxx" "$flags" \
      "$cxx" "$flags" "$cxx" "$flags" "$(R CMD config CC)" "$flags" >"$mv"
  fi
  # The load test would open an instrumented library without its runtime.
  R_MAKEVARS_USER="$mv" R CMD INSTALL --no-test-load -l "$into" "$tmp/pkg" \
    >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
  if [ -n "$flags" ] && ! grep -q -- "${flags%% *}" "$tmp/install.log"; then
    cat "$tmp/install.log"; say "the build did not take $flags"; exit 1
  fi
}

# reports prefix: prints the checker's report files; false if there are any.
reports() {
  local found=0 f
  for f in "$1".*; do
    [ -e "$f" ] || continue
    found=1
    echo "---- report $f"
    cat "$f"
  done
  return $found
}

preload=
launch=()
# run_r label script [args...]: R on the script under the mode's checker.
run_r() {
  local label=$1 script=$2 status start=$SECONDS
  shift 2
  say "$label"
  set +e
  case $mode in
    valgrind)
      R -d "$vg --xml=yes --xml-file=$tmp/$label.xml --log-file=$tmp/$label.vglog" \
        --vanilla --no-echo -f "$script" --args "$@" 2>&1 | tee "$tmp/$label.log" ;;
    *)
      # R CMD sets up R's environment; exec then puts the runtime on the R
      # binary alone (R -d passes no arguments to a debugger it does not know).
      log_options "$tmp/rep-$label"
      "${launch[@]}" R CMD sh -c 'exec env LD_PRELOAD="$0" "$R_HOME/bin/exec/R" "$@"' \
        "$preload" --vanilla --no-echo -f "$script" --args "$@" 2>&1 | tee "$tmp/$label.log" ;;
  esac
  status=${PIPESTATUS[0]}
  set -e
  say "$label took $((SECONDS - start)) s, exit status $status"
  if [ "$mode" = valgrind ]; then
    vg_errors "$tmp/$label.xml" || return 1
  elif ! reports "$tmp/rep-$label"; then
    say "report during $label"
    [ -s "$tmp/last-case.R" ] && { echo "last fuzz case:"; cat "$tmp/last-case.R"; }
    return 1
  fi
  [ "$status" -eq 0 ] || { say "$label exited with status $status"; return 1; }
}

# The suite's totals line must say nothing failed.
suite_ok() { tail -n 1 "$tmp/$1.log" | grep -Eq '^[0-9]+ passed, 0 failed$'; }

# vg_errors file.xml: lists valgrind's reports; false if one is from or
# against vemdar, or is an invalid access anywhere (reports of R's own, such
# as uninitialised values in R, are listed but do not fail).
vg_errors() {
  Rscript --vanilla - "$1" <<'EOF'
xml <- paste(readLines(commandArgs(TRUE)[[1]]), collapse = "\n")
errors <- regmatches(xml, gregexpr("(?s)<error>.*?</error>", xml, perl = TRUE))[[1]]
field <- function(e, tag) sub(sprintf("(?s).*?<%s>(.*?)</%s>.*", tag, tag), "\\1", e, perl = TRUE)
bad <- 0
for (e in errors) {
  kind <- field(e, "kind")
  ours <- grepl("vemdar\\.so", e)
  fatal <- !grepl("^(Uninit|Leak_)", kind) || (ours && kind != "Leak_PossiblyLost" &&
                                                 kind != "Leak_StillReachable")
  frames <- regmatches(e, gregexpr("(?s)<frame>.*?</frame>", e, perl = TRUE))[[1]]
  where <- vapply(frames, function(f) {
    fn <- if (grepl("<fn>", f)) field(f, "fn") else "?"
    at <- if (grepl("<file>", f)) paste0(field(f, "file"), ":", field(f, "line")) else
      if (grepl("<obj>", f)) basename(field(f, "obj")) else ""
    paste0("    ", fn, " ", at)
  }, "")
  what <- if (grepl("<xwhat>", e)) field(field(e, "xwhat"), "text") else field(e, "what")
  cat(if (fatal) "VALGRIND ERROR" else "valgrind note (R's own)", ":", kind, "-", what, "\n",
      paste(head(where, 12), collapse = "\n"), "\n", sep = "")
  bad <- bad + fatal
}
cat(sprintf("valgrind: %d reports, %d from or against vemdar\n", length(errors), bad))
quit(status = bad > 0)
EOF
}

export NOT_CRAN=true

case $mode in
asan)
  asan=$($cxx -print-file-name=libasan.so)
  ubsan=$($cxx -print-file-name=libubsan.so)
  for f in "$asan" "$ubsan"; do
    [ -e "$f" ] || { say "$cxx has no $f (install libasan/libubsan)"; exit 1; }
  done
  preload=$asan:$ubsan
  build "-fsanitize=address,undefined -fno-sanitize-recover -fno-omit-frame-pointer"
  # detect_leaks=0: R frees little of its own memory at exit, and
  # LeakSanitizer cannot tell R's blocks from ours (ours come from
  # R_chk_calloc, inside libR); valgrind checks for leaks by stack instead.
  # allocator_may_return_null=1: a request too large for memory fails as
  # malloc does, so R_chk_calloc raises its R error as in a user's session.
  log_options() {
    export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:abort_on_error=0:exitcode=86:halt_on_error=1:detect_stack_use_after_return=0:log_path=$1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87:log_path=$1"
  }
  export R_LIBS="$lib" VEMDAR_MEMCHECK=asan
  cat >"$tmp/selftest.R" <<'EOF'
stopifnot(any(grepl("libasan", readLines("/proc/self/maps"))),
          any(grepl("libubsan", readLines("/proc/self/maps"))))
library(vemdar)
cat("sanitizer runtime loaded; vemdar from", find.package("vemdar"), "\n")
EOF
  run_r selftest "$tmp/selftest.R"
  for s in ${VEMDAR_ASAN_STAGES:-tests fuzz gctorture}; do
    case $s in
      tests) run_r tests tools/run_tests.R; suite_ok tests ;;
      fuzz) run_r fuzz tools/fuzz.R --seconds "$fuzz_seconds" --last-case "$tmp/last-case.R" ;;
      gctorture)
        # Each case once under gctorture(TRUE), compared with a plain run: a
        # missing PROTECT shows as a changed value or a sanitizer report.
        run_r gctorture tools/fuzz.R --gctorture --seconds "${VEMDAR_GCTORTURE_SECONDS:-60}" \
          --seed 3 --max-cost 2e5 --last-case "$tmp/last-case.R" ;;
      *) say "unknown stage $s"; exit 1 ;;
    esac
  done
  say "no sanitizer reports" ;;

tsan)
  preload=$($cxx -print-file-name=libtsan.so)
  [ -e "$preload" ] || { say "$cxx has no libtsan.so (install libgcc-N-dev)"; exit 1; }
  build "-fsanitize=thread -fno-omit-frame-pointer"
  # report_signal_unsafe=0: R's own SIGINT handler (the interrupt tests send
  # SIGINT) is not async-signal-safe, which is R's business, not ours.
  log_options() {
    export TSAN_OPTIONS="halt_on_error=0:exitcode=66:report_signal_unsafe=0:second_deadlock_stack=1:log_path=$1"
  }
  export R_LIBS="$lib" VEMDAR_MEMCHECK=tsan
  # Some kernels map memory where the runtime wants its shadow; without
  # address randomisation it fits.
  probe() {
    log_options "$tmp/probe"
    "${launch[@]}" R CMD sh -c 'exec env LD_PRELOAD="$0" "$R_HOME/bin/exec/R" "$@"' "$preload" \
      --vanilla --no-echo -e 'cat("ok\n")' 2>&1 | grep -qx ok
  }
  if ! probe; then
    launch=(setarch "$(uname -m)" -R)
    probe || { say "ThreadSanitizer cannot run R here"; exit 1; }
  fi
  rm -f "$tmp"/probe.*
  # nm's output goes to a file: under pipefail, grep -q leaving early would
  # fail nm with SIGPIPE and this check with it.
  nm -D "$lib/vemdar/libs/vemdar.so" >"$tmp/vemdar.syms"
  grep -q __tsan_ "$tmp/vemdar.syms" || { say "vemdar.so has no ThreadSanitizer calls"; exit 1; }
  # A race between two threads in an instrumented library is reported.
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
  run_r selftest "$tmp/selftest.R" >/dev/null 2>&1 || true
  if grep -qs "data race" "$tmp"/rep-selftest.*; then
    say "runtime loaded, vemdar instrumented, a planted race is reported"
  else
    cat "$tmp/selftest.log" "$tmp"/rep-selftest.* 2>/dev/null || true
    say "the planted race was not reported"; exit 1
  fi
  rm -f "$tmp"/rep-selftest.*
  # The test files whose products are shared between threads, interrupted
  # too (threads live only inside the product, whichever evaluator calls
  # it); the others are single-threaded and would only spend the time.
  tsan_filter=${VEMDAR_TSAN_FILTER:-interrupt|m-multiply|reproducible}
  for threads in 2 4; do
    export VEMDAR_THREADS=$threads
    run_r "tests-$threads" tools/run_tests.R "$tsan_filter"
    suite_ok "tests-$threads"
    # Costs up to 1e9 multiply-adds reach matrix orders whose products are
    # shared between threads (m >= 400).
    run_r "fuzz-$threads" tools/fuzz.R --seconds "$fuzz_seconds" --seed "$threads" --max-cost 1e9
  done
  say "no ThreadSanitizer reports" ;;

valgrind)
  build
  # VEMDAR_MEMCHECK lets the tests skip what only exercises gmp (the exact
  # references).
  export R_LIBS="$lib" VEMDAR_MEMCHECK=valgrind
  # No suppressions: on this R and libc the bare interpreter runs clean, so
  # anything reported is new and shown. Only definite leaks count as errors:
  # R keeps most of its heap reachable at exit.
  vg="valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite"
  vg="$vg --show-leak-kinds=definite,possible --track-origins=yes --num-callers=30"
  # Every .Call routine between them: the bindings, both evaluators and the
  # tail bound (evaluators, pvemdar), the density (dvemdar), the discrete
  # null (discrete), errors and interrupts at every poll, the product's
  # paths and threads, the progress bar. Not test-options.R: under valgrind
  # R formats 1e300 otherwise than the message it expects (R's long doubles
  # are emulated in double precision); ASan runs it. Two halves of about
  # equal time under valgrind. The two-sample walk and the discrete
  # quantiles' searches (two-sample, qvemdar-discrete) too. Whole names:
  # "discrete" alone would take every file that ends in it.
  shard1="^(discrete|pvemdar|m-multiply|evaluators|progress|binding)$"
  shard2="^(interrupt|dvemdar|reproducible|perron|two-sample|qvemdar-discrete)$"
  case ${VEMDAR_VALGRIND_SHARD:-} in
    1) filter=$shard1 ;;
    2) filter=$shard2 ;;
    "") filter="${shard1%)\$}|${shard2#^(}" ;;
    *) say "VEMDAR_VALGRIND_SHARD must be 1 or 2"; exit 2 ;;
  esac
  bad=0
  run_r tests tools/run_tests.R "${VEMDAR_VALGRIND_FILTER:-$filter}" || bad=1
  suite_ok tests || bad=1
  if [ "$fuzz_seconds" != 0 ]; then
    # Small cases: valgrind runs some 30 times slower than the native code.
    run_r fuzz tools/fuzz.R --seconds "$fuzz_seconds" --max-cost 1e6 --seed 7 || bad=1
    grep -Eq '^fuzz: [0-9]+ cases, 0 failed' "$tmp/fuzz.log" || bad=1
  fi
  [ "$bad" -eq 0 ] || { say "FAILED"; exit 1; }
  say "clean" ;;

fma)
  [ "$(uname -m)" = x86_64 ] || { say "skipped: -mfma is an x86-64 flag"; exit 0; }
  build "" "$lib"
  mkdir "$tmp/libfma"
  build "-O2 -mfma -mavx2" "$tmp/libfma"
  cat >"$tmp/values.R" <<'EOF'
library(vemdar)
options(vemdar.threads = 2L)
q <- c(0.003, 0.02, 0.05, 0.1, 0.2, 0.5)
n <- c(5, 50, 300, 1000, 20000)
v <- c(unlist(lapply(n, function(k) c(pvemdar(q, k, method = "matrix"), pvemdar(q, k, method = "vector"),
                                       pvemdar(q, k, lower.tail = FALSE)))),
       qvemdar(c(0.01, 0.5), 2000, lower.tail = FALSE),
       .Call(vemdar:::C_pKolmogorov2x, 0.004, 100000L))
cat(sprintf("%a", v), sep = "\n")
EOF
  R_LIBS=$lib Rscript --vanilla "$tmp/values.R" >"$tmp/plain.txt"
  R_LIBS=$tmp/libfma Rscript --vanilla "$tmp/values.R" >"$tmp/fma.txt"
  if cmp -s "$tmp/plain.txt" "$tmp/fma.txt"; then
    say "$(wc -l <"$tmp/plain.txt") values identical with and without FMA"
  else
    diff "$tmp/plain.txt" "$tmp/fma.txt" | head -20; say "values differ with FMA"; exit 1
  fi ;;

ld64)
  [ "$(uname -m)" = x86_64 ] || { say "skipped: -mlong-double-64 is an x86-64 flag"; exit 0; }
  # The flag must make long double double, or the build shows nothing.
  printf '#include <cfloat>\nstatic_assert(LDBL_MANT_DIG == DBL_MANT_DIG, "wide");\n' |
    $cxx -mlong-double-64 -std=gnu++17 -fsyntax-only -x c++ - ||
    { say "$cxx -mlong-double-64 leaves long double wider than double"; exit 1; }
  build "-mlong-double-64"
  R_LIBS=$lib Rscript tools/run_tests.R "${VEMDAR_LD64_FILTER:-upper-tail|onesided|large-n}" 2>&1 |
    tee "$tmp/tests.log" || true
  suite_ok tests || { say "FAILED where long double is double"; exit 1; }
  say "the far-tail tests pass where long double is double" ;;
esac
