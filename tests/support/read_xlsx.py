#!/usr/bin/env python3
"""Writes what openpyxl reads from a workbook as JSON, for the C++ tests:
every sheet with its frozen cell, autofilter, column widths and every cell's
value, type, number format and boldness."""
import datetime
import json
import sys

import openpyxl


def cell_value(value):
    if isinstance(value, datetime.datetime):
        if value.time() == datetime.time(0, 0):
            return value.date().isoformat()
        return value.isoformat()
    return value


def main(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for sheet in book.worksheets:
        widths = {}
        for letter, dimension in sheet.column_dimensions.items():
            if dimension.width:
                widths[letter] = dimension.width
        rows = []
        for row in sheet.iter_rows():
            rows.append([{"v": cell_value(c.value), "t": c.data_type,
                          "f": c.number_format, "b": bool(c.font and c.font.b)}
                         for c in row])
        sheets.append({"name": sheet.title, "freeze": sheet.freeze_panes,
                       "filter": sheet.auto_filter.ref, "widths": widths, "rows": rows})
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
