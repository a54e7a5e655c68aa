#!/usr/bin/env bash
# The main job: builds the libraries in release mode and installs them, with their
# headers, into dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNVL_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX="$PWD/dist"
cmake --build "$BUILD"
cmake --install "$BUILD"
echo "Installed into $PWD/dist"
