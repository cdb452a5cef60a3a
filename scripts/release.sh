#!/bin/sh
# Builds the Windows executable (mingw-w64, optimized for size, linked
# statically) and packs the release:
#
#   dist/sonoquery-<version>-windows-x86_64.zip
#       sonoquery-<version>-windows-x86_64/sonoquery.exe
#       sonoquery-<version>-windows-x86_64/sonowatch.exe
#       sonoquery-<version>-windows-x86_64/LICENSE
#       sonoquery-<version>-windows-x86_64/OUTPUT.md    usage and output contracts
#       sonoquery-<version>-windows-x86_64/report.schema.json   the report's JSON Schema
#       sonoquery-<version>-windows-x86_64/sonowatch.schema.json   sonowatch's lines' JSON Schema
#       sonoquery-<version>-windows-x86_64/SHA256SUMS   checksums of the six
#   dist/sonoquery-<version>-windows-x86_64.zip.sha256
#
# The version is the CMake project's. Before packing, the executables' version
# resources and their imports (system DLLs only) are checked. File times are those
# of the last commit, so the same sources give the same archive.
#
#   scripts/release.sh
set -eu
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 \
    python3 zip

version=$(sed -n 's/^project(sonoquery VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no project version in CMakeLists.txt" >&2; exit 1; }
name=sonoquery-$version-windows-x86_64

build=${SONOQUERY_BUILD_DIR:-build/release-windows}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DSONOQUERY_TESTS=OFF -DSONOQUERY_WINE_TESTS=OFF \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp >/dev/null
cmake --build "$build" --target sonoquery sonowatch
# Two paths without blanks, split where they are used.
exes="$build/sonoquery/sonoquery.exe $build/sonowatch/sonowatch.exe"

objdump=x86_64-w64-mingw32-objdump
python3 tests/release/check_version_resource.py --objdump "$objdump" --version "$version" $exes
python3 tests/wine/check_imports.py --objdump "$objdump" $exes

stage=dist/$name
rm -rf "$stage" "dist/$name.zip" "dist/$name.zip.sha256"
mkdir -p "$stage"
cp $exes LICENSE docs/report.schema.json docs/sonowatch.schema.json "$stage/"
{
    echo "# sonoquery $version"
    echo
    # The README's sections from Usage up to, not including, Building and testing.
    awk '/^## Building and testing/ { exit } /^## Usage/ { on = 1 } on' README.md
    echo "The report's JSON Schema (draft 2020-12) is in report.schema.json,"
    echo "that of sonowatch's lines in sonowatch.schema.json."
} >"$stage/OUTPUT.md"
grep -q '^## Output' "$stage/OUTPUT.md" || { echo "release: no output contract in README.md" >&2; exit 1; }
(cd "$stage" && sha256sum sonoquery.exe sonowatch.exe LICENSE OUTPUT.md report.schema.json \
    sonowatch.schema.json >SHA256SUMS)

commit_time=$(git log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -d "@$commit_time" {} +
(cd dist && TZ=UTC zip -q -X -r "$name.zip" "$name" && sha256sum "$name.zip" >"$name.zip.sha256")
rm -rf "$stage"

echo "dist/$name.zip"
cat "dist/$name.zip.sha256"
