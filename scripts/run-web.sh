#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the web receiver when needed and serves it on 127.0.0.1 (PORT,
# default 8085). Browsers give the camera to 127.0.0.1 and localhost; from
# a phone, put web/dist on an HTTPS host (see the README).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_web_tools
build_web
exec node "$ROOT/web/scripts/serve.mjs" --port "${PORT:-8085}"
