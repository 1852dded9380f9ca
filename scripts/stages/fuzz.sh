#!/usr/bin/env bash
# CI's fuzzing smoke: every libFuzzer target for a bounded minute (side by side, so about a
# minute in all plus the build). Any crash or broken invariant fails the stage.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../fuzz" "${VELTRA_FUZZ_SECONDS:-60}"
