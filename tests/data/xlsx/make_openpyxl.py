#!/usr/bin/python3
# Writes the workbooks saved by openpyxl that test_xlsx_reader reads. Run once
# by hand (Debian's python3-openpyxl) and commit the .xlsx files; the tests and
# the product never run Python.
import datetime
import os
import sys

import openpyxl

here = os.path.dirname(os.path.abspath(__file__))


def values_workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Notas"
    ws.append(["Série", "Número", "Valor", "Emissão", "Cancelada", "Obs"])
    ws.append([1, 123, 1.5, datetime.datetime(2024, 1, 31), True, "Ação São Paulo"])
    ws.append([1, "00124", 123.0, -7, False, "#N/A"])
    # Row 4 is left unwritten; row 5 has cells only in A and D.
    ws["A5"] = "esparsa"
    ws["D5"] = 0.1
    ws.append(["linha1\nlinha2", 12345678901234, -2.5e-07])
    wb.save(path)


def active_workbook(path):
    wb = openpyxl.Workbook()
    wb.iso_dates = True  # dates as t="d" cells with ISO text
    first = wb.active
    first.title = "Primeira"
    first.append(["não", "é", "a", "ativa"])
    second = wb.create_sheet("Segunda")
    second.append(["também não"])
    third = wb.create_sheet("Relatório")
    third.append(["Chave", "Data"])
    third.append(["35240112345678000190550010000001231000001234",
                  datetime.datetime(2024, 3, 5, 10, 30)])
    wb.active = 2
    wb.save(path)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else here
    values_workbook(os.path.join(out, "openpyxl_values.xlsx"))
    active_workbook(os.path.join(out, "openpyxl_active.xlsx"))
