#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror
echo "clang-format: every source follows .clang-format"
