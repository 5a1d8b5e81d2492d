#!/usr/bin/env bash
# By hand: builds bench_xlsx in Release, runs it, then openpyxl on the same
# generated workbook. Usage: bench/run_xlsx.sh [workbook path] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench-release}
file=${1:-${TMPDIR:-/tmp}/conferexml-bench/bench_xlsx.xlsx}
runs=${2:-5}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCONFEREXML_WITH_UI=OFF \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target bench_xlsx
"$build/bench/bench_xlsx" --file "$file" --runs "$runs"
# Debian's interpreter, where python3-openpyxl lives.
/usr/bin/python3 "$root/bench/openpyxl_column.py" "$file"
