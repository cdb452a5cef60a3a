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
#   dist/sonoquery-<version>.tgz             the npm package (node/): its code and
#       types, bin/win32-x64/sonoquery.exe and sonowatch.exe, LICENSE, and
#       docs/node.md (without its tests) as its README
#   dist/sonoquery-<version>.tgz.sha256
#
# The version is the CMake project's. Before packing, the executables' version
# resources and their imports (system DLLs only) are checked. File times are those
# of the last commit, so the same sources give the same archive; npm gives every
# entry of its tarball one fixed time, and the modes are set here, so the same
# sources give the same tarball too.
#
#   scripts/release.sh
set -eu
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 \
    python3 zip
scripts/install-node.sh

version=$(sed -n 's/^project(sonoquery VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no project version in CMakeLists.txt" >&2; exit 1; }
name=sonoquery-$version-windows-x86_64
package_version=$(node -p 'require("./node/package.json").version')
[ "$package_version" = "$version" ] ||
    { echo "release: node/package.json has version $package_version, CMakeLists.txt $version" >&2; exit 1; }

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
    # The README's sections Usage and Output.
    awk '/^## / { on = ($0 == "## Usage" || $0 == "## Output") } on' README.md
    # sonowatch's contract a heading level down, without its pointer to the README.
    awk 'NR == 1 { print "#" $0; print ""; next }
         /^sonoquery answers for one kind of stream/ { on = 1 }
         /^```/ { fence = !fence }
         on { if (!fence && /^#/) $0 = "#" $0; print }' docs/sonowatch.md
    echo
    echo "The report's JSON Schema (draft 2020-12) is in report.schema.json,"
    echo "that of sonowatch's lines in sonowatch.schema.json."
} >"$stage/OUTPUT.md"
grep -q '^## Output' "$stage/OUTPUT.md" || { echo "release: no output contract in README.md" >&2; exit 1; }
grep -q '^sonowatch --list' "$stage/OUTPUT.md" ||
    { echo "release: no sonowatch contract in docs/sonowatch.md" >&2; exit 1; }
(cd "$stage" && sha256sum sonoquery.exe sonowatch.exe LICENSE OUTPUT.md report.schema.json \
    sonowatch.schema.json >SHA256SUMS)

commit_time=$(git log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -d "@$commit_time" {} +
(cd dist && TZ=UTC zip -q -X -r "$name.zip" "$name" && sha256sum "$name.zip" >"$name.zip.sha256")
rm -rf "$stage"

package=$build/npm-package
dist=$(pwd)/dist
tarball=sonoquery-$version.tgz
rm -rf "$package" "dist/$tarball" "dist/$tarball.sha256"
mkdir -p "$package/bin/win32-x64"
cp -R node/lib "$package/"
cp node/package.json LICENSE "$package/"
cp $exes "$package/bin/win32-x64/"
{
    echo "# sonoquery $version for Node.js and Electron"
    # docs/node.md without its title and without the part on its tests.
    awk 'NR == 1 { next } /^## The package.s tests/ { exit } 1' docs/node.md
} >"$package/README.md"
(cd "$package" && npm pkg delete scripts devDependencies)
find "$package" -type d -exec chmod 755 {} +
find "$package" -type f -exec chmod 644 {} +
chmod 755 "$package"/bin/win32-x64/*.exe
(cd "$package" && npm pack --silent --pack-destination "$dist" >/dev/null)
(cd dist && sha256sum "$tarball" >"$tarball.sha256")

echo "dist/$name.zip"
cat "dist/$name.zip.sha256"
echo "dist/$tarball"
cat "dist/$tarball.sha256"
