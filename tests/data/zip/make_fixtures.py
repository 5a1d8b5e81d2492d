#!/usr/bin/env python3
"""Writes the small hostile archives the extraction tests read.

Run once from this folder; the outputs are committed. Info-ZIP and libzip
archives are made by the tests themselves at run time.
"""
import struct
import zipfile
import zlib

STAMP = (2023, 5, 6, 7, 8, 10)


def member(name, external_attr=None, create_system=None):
    info = zipfile.ZipInfo(name, date_time=STAMP)
    if external_attr is not None:
        info.external_attr = external_attr
    if create_system is not None:
        info.create_system = create_system
    return info


def hostile_names():
    with zipfile.ZipFile("hostile_names.zip", "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in [
            ("../evil.xml", "evil"),
            ("../../up/two.xml", "two"),
            ("/abs/x.xml", "abs"),
            ("C:\\win\\x.xml", "win"),
            ("a\\b\\c.xml", "backslashes"),
            ("./ok/./n.xml", "dots"),
            ("dir/", ""),
            ("../", ""),
        ]:
            z.writestr(member(name), text)


def link_member():
    with zipfile.ZipFile("link_member.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr(member("nota.xml"), "<nota/>")
        # Unix symlink: S_IFLNK | 0777 in the high half, made on Unix.
        z.writestr(member("link.xml", external_attr=0o120777 << 16, create_system=3),
                   "/etc/passwd")


def bad_crc():
    good, bad, after = b"<good/>", b"<damaged member>", b"<after/>"
    with zipfile.ZipFile("bad_crc.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr(member("good.xml"), good)
        z.writestr(member("bad.xml"), bad)
        z.writestr(member("after.xml"), after)
    data = bytearray(open("bad_crc.zip", "rb").read())
    # Change the stored CRC of bad.xml in both its local and central headers,
    # so the archive is consistent and only reading the data reveals it.
    right = struct.pack("<I", zlib.crc32(bad))
    wrong = struct.pack("<I", zlib.crc32(bad) ^ 0xFFFFFFFF)
    assert data.count(right) == 2
    data = data.replace(right, wrong)
    open("bad_crc.zip", "wb").write(bytes(data))


def empty():
    zipfile.ZipFile("empty.zip", "w").close()


if __name__ == "__main__":
    hostile_names()
    link_member()
    bad_crc()
    empty()
