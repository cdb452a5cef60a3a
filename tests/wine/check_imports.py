#!/usr/bin/env python3
"""Checks that Windows executables import only DLLs that every Windows ships.

A statically linked build must not need libstdc++, libgcc or winpthread DLLs
next to it. With --absent, the named functions must not be imported either
(sonoquery, which never asks the Windows Runtime, finds no entry point at run
time). Usage: check_imports.py --objdump OBJDUMP [--absent FUNCTION]... EXE...
"""
import argparse
import subprocess
import sys

# DLLs that are part of every supported Windows installation.
SYSTEM_DLLS = {
    "advapi32.dll",
    "combase.dll",
    "kernel32.dll",
    "kernelbase.dll",
    "msvcrt.dll",
    "ntdll.dll",
    "ole32.dll",
    "oleaut32.dll",
    "shell32.dll",
    "ucrtbase.dll",
    "user32.dll",
}


def imported_dlls(objdump, exe):
    listing = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return [line.split(":", 1)[1].strip() for line in listing.splitlines() if line.strip().startswith("DLL Name:")]


def imported_functions(objdump, exe):
    """The names in the import tables' hint/name lists."""
    listing = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in listing.splitlines():
        parts = line.split()
        # "	vma  <hint>  <name>" rows under each DLL Name.
        if len(parts) == 3 and all(c in "0123456789abcdef" for c in parts[0]) and parts[1].isdigit():
            names.add(parts[2])
    return names


def is_system_dll(name):
    name = name.lower()
    return name in SYSTEM_DLLS or name.startswith("api-ms-win-")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--absent", action="append", default=[])
    parser.add_argument("exes", nargs="+")
    args = parser.parse_args()
    failed = False
    for exe in args.exes:
        present = sorted(set(args.absent) & imported_functions(args.objdump, exe))
        if present:
            failed = True
            print(f"{exe}: imports {', '.join(present)}")
        dlls = imported_dlls(args.objdump, exe)
        foreign = [dll for dll in dlls if not is_system_dll(dll)]
        if not dlls or foreign:
            failed = True
            print(f"{exe}: imports {', '.join(dlls) or 'nothing'}; not system DLLs: {', '.join(foreign)}")
        else:
            print(f"{exe}: imports only system DLLs: {', '.join(dlls)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
