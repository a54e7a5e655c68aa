#!/usr/bin/env bash
# Installs a configured build tree into a temporary prefix and builds the host
# program of examples/host against it twice: through the CMake package and through
# pkg-config. Both binaries run with no environment set up for them.
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libnivoladb.so' -printf '%h\n' | head -n 1)

echo "-- host through find_package"
cmake -S examples/host -B "$work/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
env -u LD_LIBRARY_PATH "$work/cmake-host/host"

echo "-- host through pkg-config"
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs nivoladb)
c++ -std=c++20 examples/host/main.cpp -o "$work/pc-host" $flags -Wl,-rpath,"$libdir"
env -u LD_LIBRARY_PATH "$work/pc-host"

echo "-- object library host loading the SQLite adapter package by name"
cmake -S examples/zembra_host -B "$work/zembra-host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/zembra-host" >/dev/null
env -u LD_LIBRARY_PATH "$work/zembra-host/zembra_host"

# The libraries find each other through their own run path; the adapter package
# lies beside libzembra, where a bare package name is looked for.
[ -f "$libdir/libzembra-sqlite.so" ] || { echo "libzembra-sqlite.so is not beside libzembra.so"; exit 1; }
readelf -d "$libdir/libzembra-sqlite.so" | grep -q 'R.*PATH.*\$ORIGIN' || { echo "libzembra-sqlite.so has no \$ORIGIN run path"; exit 1; }
readelf -d "$libdir/libzembra-sqlite.so" | grep -q 'SONAME.*libzembra-sqlite\.so\.[0-9]' || { echo "libzembra-sqlite.so has no versioned soname"; exit 1; }
if readelf -d "$libdir/libzembra.so" | grep -q 'NEEDED.*sqlite'; then echo "libzembra.so links SQLite"; exit 1; fi
readelf -d "$libdir/libnivoladb.so" | grep -q 'R.*PATH.*\$ORIGIN' || { echo "libnivoladb.so has no \$ORIGIN run path"; exit 1; }
readelf -d "$libdir/libnivoladb.so" | grep -q 'SONAME.*libnivoladb\.so\.[0-9]' || { echo "libnivoladb.so has no versioned soname"; exit 1; }
echo "install check passed"
