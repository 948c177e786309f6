#!/usr/bin/env bash
# The test command: installs what is missing, configures the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer), builds everything and runs every test; then builds the platform
# layer and its tests with ThreadSanitizer (the tsan preset) and runs those; then builds the fuzz
# targets with clang and fuzzes each for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# The platform layer and both buses under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

# The fuzz targets (fuzz/): each runs its kept inputs, then fuzzes for a few seconds.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
