#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Installs the dependencies, builds Pollenwick and starts it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
# The build makes the web receiver too, with Node.js and npm.
install_web_tools
configure_and_build "$ROOT/build" Release
exec "$ROOT/build/src/pollenwick" "$@"
