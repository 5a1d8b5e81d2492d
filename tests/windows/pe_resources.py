#!/usr/bin/env python3
"""Checks the resources of a Windows program: its icon holds exactly the given PNG images
(the renders of the project's SVG), and its version information names the given version.

    pe_resources.py PROGRAM.exe VERSION IMAGE.png...

Prints what is wrong, one line each, and exits 1; exits 0 when all is right."""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def sections(pe):
    if pe[:2] != b"MZ":
        raise ValueError("não é um programa do Windows")
    header = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[header:header + 4] != b"PE\0\0":
        raise ValueError("não é um programa do Windows (sem PE)")
    count = struct.unpack_from("<H", pe, header + 6)[0]
    optional_size = struct.unpack_from("<H", pe, header + 20)[0]
    table = header + 24 + optional_size
    for i in range(count):
        entry = table + 40 * i
        name = pe[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", pe, entry + 8)
        yield name, virtual_address, max(virtual_size, raw_size), raw_offset


def resources(pe):
    """{(type, id): [data, ...]} of every resource with a numeric type and id."""
    rsrc = next((s for s in sections(pe) if s[0] == ".rsrc"), None)
    if rsrc is None:
        return {}
    _, base_rva, _, base = rsrc

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", pe, base + offset + 12)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", pe, base + offset + 16 + 8 * i)
            yield key, target

    found = {}
    for type_id, type_dir in entries(0):
        if type_id & 0x80000000 or not type_dir & 0x80000000:
            continue
        for res_id, lang_dir in entries(type_dir & 0x7FFFFFFF):
            if res_id & 0x80000000 or not lang_dir & 0x80000000:
                continue
            for _, leaf in entries(lang_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", pe, base + leaf)
                start = base + rva - base_rva
                found.setdefault((type_id, res_id), []).append(pe[start:start + size])
    return found


def problems(exe, version, images):
    pe = open(exe, "rb").read()
    found = resources(pe)
    icons = [data for (kind, _), blobs in found.items() if kind == RT_ICON for data in blobs]
    groups = [data for (kind, _), blobs in found.items() if kind == RT_GROUP_ICON for data in blobs]
    if len(groups) != 1:
        yield f"{len(groups)} grupos de ícones, esperava 1"
    else:
        reserved, kind, count = struct.unpack_from("<HHH", groups[0], 0)
        if (reserved, kind, count) != (0, 1, len(images)):
            yield f"grupo de ícones com {count} imagens, esperava {len(images)}"
    expected = [open(image, "rb").read() for image in images]
    for image, data in zip(images, expected):
        if data not in icons:
            yield f"o ícone não tem a imagem {image}"
    if len(icons) != len(expected):
        yield f"{len(icons)} imagens de ícone, esperava {len(expected)}"

    blobs = [data for (kind, _), datas in found.items() if kind == RT_VERSION for data in datas]
    if len(blobs) != 1:
        yield f"{len(blobs)} blocos de versão, esperava 1"
        return
    info = blobs[0]
    # VS_FIXEDFILEINFO: after its signature, the file version as two words (major << 16 | minor,
    # patch << 16 | build).
    at = info.find(struct.pack("<I", 0xFEEF04BD))
    parts = [int(p) for p in version.split(".")] + [0]
    if at < 0:
        yield "sem VS_FIXEDFILEINFO"
    else:
        high, low = struct.unpack_from("<II", info, at + 8)
        fixed = [high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF]
        if fixed != parts[:4]:
            yield f"versão fixa {fixed}, esperava {parts[:4]}"
    for key in ("FileVersion", "ProductVersion"):
        pair = (key + "\0").encode("utf-16-le")
        at = info.find(pair)
        if at < 0:
            yield f"sem {key}"
            continue
        # A String: its length, its value's length in characters and its type, then the key,
        # then the value aligned to four bytes.
        characters = struct.unpack_from("<H", info, at - 4)[0]
        at += len(pair)
        at += (-at) % 4
        value = info[at:at + 2 * characters].decode("utf-16-le", "replace").rstrip("\0")
        if value != version:
            yield f"{key} é '{value}', esperava '{version}'"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    exe, version, images = sys.argv[1], sys.argv[2], sys.argv[3:]
    try:
        found = list(problems(exe, version, images))
    except (ValueError, struct.error, OSError) as error:
        found = [str(error)]
    for problem in found:
        print(f"{exe}: {problem}")
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
