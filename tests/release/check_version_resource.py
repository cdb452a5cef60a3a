#!/usr/bin/env python3
"""Checks the version resource of a Windows executable.

Reads the .rsrc section with objdump and checks the fixed version information
(FILEVERSION and PRODUCTVERSION, equal to the given major.minor.patch with a
zero fourth part) and the FileDescription, ProductName, FileVersion,
ProductVersion and OriginalFilename (the executable's own file name) strings.

Usage: check_version_resource.py --objdump OBJDUMP --version X.Y.Z EXE...
"""
import argparse
import os
import re
import struct
import subprocess
import sys

FIXED_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def resource_section(objdump, exe):
    dump = subprocess.run([objdump, "-s", "-j", ".rsrc", exe], check=True, capture_output=True, text=True).stdout
    data = bytearray()
    for line in dump.splitlines():
        # " 5000 00000000 00000000 00000000 00000000  ................"
        match = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if match:
            data += bytes.fromhex(match.group(1).replace(" ", ""))
    return bytes(data)


def fixed_versions(rsrc):
    at = rsrc.find(FIXED_INFO_SIGNATURE)
    if at < 0:
        return None
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", rsrc, at)
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return split(file_ms, file_ls), split(product_ms, product_ls)


def string_value(rsrc, key):
    """The value stored after the UTF-16 key, past its terminator and padding."""
    at = rsrc.find((key + "\0").encode("utf-16-le"))
    if at < 0 or at % 2:
        return None
    at += 2 * (len(key) + 1)
    while rsrc[at:at + 2] == b"\0\0":
        at += 2
    end = at
    while rsrc[end:end + 2] != b"\0\0":
        end += 2
    return rsrc[at:end].decode("utf-16-le")


def problems(rsrc, version, file_name):
    numbers = tuple(int(part) for part in version.split(".")) + (0,)
    found = []
    versions = fixed_versions(rsrc)
    if versions is None:
        return ["no VS_FIXEDFILEINFO"]
    for name, value in zip(("FILEVERSION", "PRODUCTVERSION"), versions):
        if value != numbers:
            found.append(f"{name} is {value}, expected {numbers}")
    expected = {"ProductName": "sonoquery", "FileVersion": version, "ProductVersion": version,
                "OriginalFilename": file_name}
    for key, value in expected.items():
        if string_value(rsrc, key) != value:
            found.append(f"{key} is {string_value(rsrc, key)!r}, expected {value!r}")
    if not string_value(rsrc, "FileDescription"):
        found.append("no FileDescription")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("exes", nargs="+")
    args = parser.parse_args()
    failed = False
    for exe in args.exes:
        rsrc = resource_section(args.objdump, exe)
        found = problems(rsrc, args.version, os.path.basename(exe))
        for problem in found:
            print(f"{exe}: {problem}")
        if not found:
            print(f"{exe}: version {args.version}, {string_value(rsrc, 'FileDescription')!r}")
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
