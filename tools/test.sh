#!/usr/bin/env bash
# Installs what the tests need, installs the package from this tree and runs
# the test suite; the last line printed is "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
missing=$(Rscript -e 'p <- c("testthat", "gmp"); cat(p[!vapply(p, requireNamespace, NA, quietly = TRUE)])')
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(printf 'r-cran-%s ' $missing) >/dev/null
  else
    Rscript -e "install.packages(strsplit('$missing', ' ')[[1]], repos = 'https://cloud.r-project.org')"
  fi
fi
# A log of its own: concurrent runs must not share (or clobber) one.
log=$(mktemp "${TMPDIR:-/tmp}/vemdar-install.XXXXXX")
trap 'rm -f "$log"' EXIT
R CMD INSTALL --no-test-load . >"$log" 2>&1 || { cat "$log"; exit 1; }
rm -f src/*.o src/*.so
Rscript tools/run_tests.R
