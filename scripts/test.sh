#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, a bounded run of each fuzz
# target, then an AddressSanitizer + UndefinedBehaviorSanitizer build running the
# tests again.
#   FUZZ_SECONDS  time given to each fuzz target (default 30; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

JOBS=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== plain build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$JOBS"

echo "== a host program against the installed libraries"
bash scripts/check-install.sh build/test

if [ "$FUZZ_SECONDS" != "0" ] && ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets, ${FUZZ_SECONDS}s each"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVL_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build build/fuzz
  pids=()
  for bin in build/fuzz/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    # Absolute paths: a target may change its working folder, and the fuzzer
    # reads the corpus files as it runs them.
    corpus="$PWD/build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="$PWD/fuzz/seeds/${name#fuzz_}"
    args=("$corpus")
    [ -d "$seeds" ] && args+=("$seeds")
    if [ "$name" = fuzz_sql_exec ]; then
      # The SQL keywords and operators, as a dictionary for the SQL target.
      dict="$PWD/build/fuzz/sql_exec.dict"
      sed -n '/NVLSQLReservedWords = {/,/^};/p' nivoladb/types/NVLConst.cpp \
        | grep -o '"[^"]*"' | sed 's/^/kw=/' >"$dict"
      printf 'op="%s"\n' '<>' '<=' '>=' '||' '(' ')' ',' '*' ':p' '?' "'a'" '\"b\"' '[c]' >>"$dict"
      args+=("-dict=$dict")
      # Every statement and query of the SQL test scripts is a seed too.
      scripted="$PWD/build/fuzz/seeds_sql_scripts"
      rm -rf "$scripted" && mkdir -p "$scripted"
      awk -v out="$scripted" '
        /^(statement|query) / { sql = ""; taking = 1; next }
        taking && (/^----/ || /^$/) { if (sql != "") print sql > (out "/" ++n ".sql"); close(out "/" n ".sql"); taking = 0; next }
        taking { sql = sql (sql == "" ? "" : "\n") $0 }
        END { if (taking && sql != "") print sql > (out "/" ++n ".sql") }
      ' tests/data/sqllogic/*.test
      args+=("$scripted")
    fi
    ( "$bin" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=20 \
        -print_final_stats=0 "${args[@]}" >"build/fuzz/$name.log" 2>&1 \
      && echo "fuzz: $name clean" ) &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  if [ $status -ne 0 ]; then
    for log in build/fuzz/*.log; do
      grep -q -E 'ERROR|SUMMARY|crash-' "$log" && { echo "---- $log"; tail -n 60 "$log"; }
    done
    echo "fuzzing found a failure"; exit 1
  fi
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVL_SANITIZE=ON -DNVL_BENCH=OFF
cmake --build build/asan
ctest --test-dir build/asan --output-on-failure -j "$JOBS"
