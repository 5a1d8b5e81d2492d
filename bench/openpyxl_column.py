#!/usr/bin/python3
# Reads column B of the active sheet with openpyxl in read-only mode: the
# reference bench_xlsx is compared with. Run by hand through run_xlsx.sh.
import resource
import sys
import time

import openpyxl


def main(path):
    start = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    ws = wb.active
    rows = 0
    text_bytes = 0
    for index, (value,) in enumerate(ws.iter_rows(min_col=2, max_col=2, values_only=True)):
        if index == 0:
            continue  # the header
        rows += 1
        if isinstance(value, str):
            text_bytes += len(value.encode("utf-8"))
    wb.close()
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"openpyxl read_only, column B: {elapsed:.3f} s  {rows / elapsed:.0f} rows/s  "
          f"{rows} rows, column B text {text_bytes} bytes, peak RSS {peak:.1f} MiB")


if __name__ == "__main__":
    main(sys.argv[1])
