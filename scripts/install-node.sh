#!/bin/sh
# Makes Node.js and npm available, from Debian's packages when the machine has
# no `node` or `npm` command (Debian's Node.js 18 is enough for the package).
#
#   scripts/install-node.sh
set -eu
cd "$(dirname "$0")/.."

missing=""
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
# shellcheck disable=SC2086 # one word per package
[ -z "$missing" ] || scripts/install-packages.sh $missing
