#!/usr/bin/env bash
# Start-up of the built host without a display: time from process start to the end of the
# set-up (the line "Detected notch geometry" marks it) and resident memory once it has
# started, against the floor measured in the same run: a trivial C++ program
# (bench/trivial_program) from exec to its first line. The two alternate, run by run.
# Goals: at most 2x the trivial program's time, and at most 12 MiB.
#
# Usage: bench/startup_bench.sh [runs]   (default 10; KELO_BUILD_DIR names the build
# folder, default ./build; KELO_BENCH_SHELL the login shell whose PATH the host imports,
# default none, as the goal is set without it; /bin/sh or the user's shell to count its
# start-up too). Runs as root inside a network namespace of its own, so port 19720 is
# free and private; the sidecar is a fake runtime that only sleeps. The GTK module lies
# beside the host, as installed, and DISPLAY and WAYLAND_DISPLAY are unset.
set -euo pipefail

runs=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${KELO_BUILD_DIR:-$root/build}" && pwd)

if [[ -z ${KELO_BENCH_IN_NETNS:-} ]]; then
    if ! unshare -n true 2>/dev/null; then
        echo "cannot create a network namespace (unshare -n needs root)" >&2
        exit 2
    fi
    exec env KELO_BENCH_IN_NETNS=1 KELO_BUILD_DIR="$build" KELO_BENCH_SHELL="${KELO_BENCH_SHELL-}" \
        unshare -n bash "$0" "$runs"
fi
ip link set lo up

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/kelowyn" "$work/kelowyn"
if [[ -e $build/kelo_gtk_backend.so ]]; then cp "$build/kelo_gtk_backend.so" "$work/"; fi
mkdir -p "$work/resources/sidecar/dist" "$work/home"
printf '#!/bin/sh\nexec sleep 300\n' > "$work/resources/bun"
chmod +x "$work/resources/bun"
echo '// sidecar' > "$work/resources/sidecar/dist/index.js"
unset DISPLAY WAYLAND_DISPLAY

# Runs `program` once: the microseconds from its exec to the first line starting with
# `marker`, then its resident memory in KiB, in `elapsed` and `resident`.
measure() {
    local program=$1 marker=$2 start ready="" line pid
    # The clock is read in the child just before it becomes the program, so the cost of
    # forking this shell does not count.
    coproc RUN { cd "$work" && echo "$EPOCHREALTIME" && HOME="$work/home" SHELL="$KELO_BENCH_SHELL" exec "$program" 2>&1; }
    pid=$RUN_PID
    IFS= read -r -t 10 start <&"${RUN[0]}"
    start=${start/[.,]/}
    while IFS= read -r -t 10 line <&"${RUN[0]}"; do
        if [[ $line == "$marker"* ]]; then
            ready=${EPOCHREALTIME/[.,]/}
            break
        fi
    done
    if [[ -z $ready ]]; then
        echo "$program did not say \"$marker\" within 10 s" >&2
        kill -KILL "$pid" 2>/dev/null || true
        exit 1
    fi
    # Let the threads the set-up started settle before reading the memory.
    sleep 0.2
    resident=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    elapsed=$((ready - start))
    kill -TERM "$pid"
    # Drain what the program still writes while it stops, so it never blocks on the pipe.
    cat <&"${RUN[0]}" >/dev/null || true
    wait "$pid" || true
}

times=()
rss=()
floor_times=()
floor_rss=()
for ((i = 0; i < runs; i++)); do
    measure "$build/bench/trivial_program" "ready"
    floor_times+=("$elapsed")
    floor_rss+=("$resident")
    measure ./kelowyn "Detected notch geometry"
    times+=("$elapsed")
    rss+=("$resident")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int(NR / 2) + 1] }'; }
maximum() { printf '%s\n' "$@" | sort -n | tail -n 1; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
mib() { awk -v kb="$1" 'BEGIN { printf "%.2f", kb / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { if (($1)); then echo "met"; else echo "MISSED"; fi; }

median_us=$(median "${times[@]}")
max_us=$(maximum "${times[@]}")
floor_us=$(median "${floor_times[@]}")
median_kb=$(median "${rss[@]}")
max_kb=$(maximum "${rss[@]}")
floor_kb=$(median "${floor_rss[@]}")

echo "runs: $runs, login shell: ${KELO_BENCH_SHELL:-none}"
echo "start-up to end of set-up: median $(ms "$median_us") ms, max $(ms "$max_us") ms;" \
    "trivial C++ program $(ms "$floor_us") ms; ratio $(ratio "$median_us" "$floor_us")" \
    "(goal <= 2x): $(verdict "median_us <= 2 * floor_us")"
echo "resident memory after start-up: median $(mib "$median_kb") MiB, max $(mib "$max_kb") MiB;" \
    "trivial C++ program $(mib "$floor_kb") MiB; ratio $(ratio "$median_kb" "$floor_kb")" \
    "(goal <= 12 MiB): $(verdict "median_kb <= 12 * 1024")"
