# SPDX-License-Identifier: AGPL-3.0-or-later
# Shared by the run and test scripts: installs what scripts/packages.txt lists
# and configures/builds one build folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "Se necesita root o sudo para instalar paquetes: $*" >&2
        exit 1
    fi
}

# install_missing PACKAGE...: those of the packages not installed yet.
install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Instalando paquetes: ${missing[*]}" >&2
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# install_packages [EXTRA...]: the list, and the extra packages of one script.
install_packages() {
    local wanted
    wanted=$(grep -v '^\s*#' "$ROOT/scripts/packages.txt" | grep -v '^\s*$')
    # shellcheck disable=SC2086 # one package per word
    install_missing $wanted "$@"
}

# install_web_tools [PACKAGE...]: Debian's Node.js and npm where `node` or
# `npm` is missing (a machine may bring its own), and the given packages.
install_web_tools() {
    local wanted=("$@")
    command -v node >/dev/null 2>&1 || wanted+=(nodejs)
    command -v npm >/dev/null 2>&1 || wanted+=(npm)
    [ "${#wanted[@]}" -eq 0 ] || install_missing "${wanted[@]}"
}

# build_web: web/'s npm packages from its lock when they changed, and
# web/dist when anything it is built from is newer; for scripts that serve
# the page without building the programs (the CMake build does the same).
build_web() {
    local web="$ROOT/web"
    if [ ! -f "$web/node_modules/.package-lock.json" ] ||
        [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
        (cd "$web" && npm ci --no-audit --no-fund)
    fi
    if [ ! -f "$web/dist/sw.js" ] || [ -n "$(find "$web/src" "$web/scripts/build.mjs" "$web/NOTICES.txt" \
        "$web/package-lock.json" "$ROOT/data/icons" -newer "$web/dist/sw.js" -print -quit)" ]; then
        (cd "$web" && node scripts/build.mjs)
    fi
}

# configure_and_build BUILD_DIR BUILD_TYPE [extra cmake args...]
configure_and_build() {
    local dir="$1" type="$2"
    shift 2
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        # Paths relative to the checkout and the build folder left out of
        # the hash, so another clone reuses the cache (debug builds too).
        export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}
