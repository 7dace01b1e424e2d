#!/usr/bin/env bash
# Runs the test suite, and a short fuzz, under valgrind's memcheck against a
# private install of vemdar. Fails on any invalid read, write or free
# anywhere in the process, on use of uninitialised memory and on definitely
# lost blocks whose stack involves vemdar.so; reports of R's own are listed
# but do not fail (R is not built for valgrind and is not under test here).
# Valgrind sees what the sanitizers cannot: reads made by the
# uninstrumented BLAS inside vemdar's work array.
#
# Usage: tools/valgrind.sh [fuzz seconds]   (default $VEMDAR_VALGRIND_FUZZ_SECONDS or 60)
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-${VEMDAR_VALGRIND_FUZZ_SECONDS:-60}}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib" "$tmp/pkg"
# Build from a copy so the working tree keeps no objects of this build.
git ls-files -z | tar --null -T - -cf - | tar -C "$tmp/pkg" -xf -
R CMD INSTALL -l "$tmp/lib" "$tmp/pkg" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; exit 1; }
# VEMDAR_MEMCHECK lets the tests skip what only exercises gmp (the exact
# references), which valgrind would run 50 times slower for nothing.
export R_LIBS="$tmp/lib" NOT_CRAN=true VEMDAR_MEMCHECK=valgrind

# No suppressions: on this R and libc the bare interpreter runs clean
# (0 errors, 0 bytes lost), so anything reported is new and shown.
# --errors-for-leak-kinds=definite: only definite leaks count as errors;
# R keeps most of its heap reachable at exit.
vg="valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite"
vg="$vg --show-leak-kinds=definite,possible --track-origins=yes --num-callers=30"

status_all=0
run_vg() {  # run_vg label script [args...]
  local label=$1 script=$2 status start=$SECONDS
  shift 2
  echo "valgrind.sh: $label"
  set +e
  R -d "$vg --xml=yes --xml-file=$tmp/$label.xml --log-file=$tmp/$label.vglog" \
    --vanilla --no-echo -f "$script" --args "$@" 2>&1 | tee "$tmp/$label.log"
  status=${PIPESTATUS[0]}
  set -e
  echo "valgrind.sh: $label took $((SECONDS - start)) s, exit status $status"
  Rscript --vanilla - "$tmp/$label.xml" <<'EOF' || status_all=1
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
  return "$status"
}

run_vg tests tools/run_tests.R || true
tail -n 1 "$tmp/tests.log" | grep -Eq '^[0-9]+ passed, 0 failed$' || status_all=1
# Small cases: valgrind runs some 30 times slower than the native code.
run_vg fuzz tools/fuzz.R --seconds "$fuzz_seconds" --max-cost 1e6 --seed 7 || true
grep -Eq '^fuzz: [0-9]+ cases, 0 failed' "$tmp/fuzz.log" || status_all=1
[ "$status_all" -eq 0 ] && echo "valgrind.sh: clean" || echo "valgrind.sh: FAILED"
exit "$status_all"
