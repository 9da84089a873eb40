#!/usr/bin/env bash
# The Debian packages every other stage needs (scripts/deps.sh installs only the missing ones).
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"

step "dependencies"
bash scripts/deps.sh
