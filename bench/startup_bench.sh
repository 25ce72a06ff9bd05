#!/usr/bin/env bash
# Start-up of the built host: time from process start to the end of the set-up (the
# line "Detected notch geometry" marks it) and resident memory once it has started.
# Goals: under 100 ms and under 15 MiB.
#
# Usage: bench/startup_bench.sh [runs]   (default 10; KELO_BUILD_DIR names the build
# folder, default ./build; KELO_BENCH_SHELL the login shell whose PATH the host imports,
# default /bin/sh, empty for none). Runs as root inside a network namespace of its own,
# so port 19720 is free and private; the sidecar is a fake runtime that only sleeps. The
# login shell's own start-up counts in the figure: run once with KELO_BENCH_SHELL= to
# see the host's part alone.
set -euo pipefail

runs=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELO_BUILD_DIR:-$root/build}

if [[ -z ${KELO_BENCH_IN_NETNS:-} ]]; then
    if ! unshare -n true 2>/dev/null; then
        echo "cannot create a network namespace (unshare -n needs root)" >&2
        exit 2
    fi
    exec env KELO_BENCH_IN_NETNS=1 KELO_BUILD_DIR="$build" KELO_BENCH_SHELL="${KELO_BENCH_SHELL-/bin/sh}" \
        unshare -n bash "$0" "$runs"
fi
ip link set lo up

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/kelowyn" "$work/kelowyn"
mkdir -p "$work/resources/sidecar/dist" "$work/home"
printf '#!/bin/sh\nexec sleep 300\n' > "$work/resources/bun"
chmod +x "$work/resources/bun"
echo '// sidecar' > "$work/resources/sidecar/dist/index.js"

times=()
rss=()
for ((i = 0; i < runs; i++)); do
    # The clock is read in the child just before it becomes the host, so the cost of
    # forking this shell does not count.
    coproc HOST { cd "$work" && echo "$EPOCHREALTIME" && HOME="$work/home" SHELL="$KELO_BENCH_SHELL" exec ./kelowyn 2>&1; }
    pid=$HOST_PID
    IFS= read -r -t 10 start <&"${HOST[0]}"
    start=${start/[.,]/}
    ready=""
    while IFS= read -r -t 10 line <&"${HOST[0]}"; do
        if [[ $line == "Detected notch geometry"* ]]; then
            ready=${EPOCHREALTIME/[.,]/}
            break
        fi
    done
    if [[ -z $ready ]]; then
        echo "run $i: the host did not finish its set-up within 10 s" >&2
        kill -KILL "$pid" 2>/dev/null || true
        exit 1
    fi
    # Let the threads the set-up started settle before reading the memory.
    sleep 0.2
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    times+=($(((ready - start))))
    rss+=("$kb")
    kill -TERM "$pid"
    # Drain what the host still writes while it stops, so it never blocks on the pipe.
    cat <&"${HOST[0]}" >/dev/null || true
    wait "$pid" || true
done

sorted_times=($(printf '%s\n' "${times[@]}" | sort -n))
sorted_rss=($(printf '%s\n' "${rss[@]}" | sort -n))
median_us=${sorted_times[$((runs / 2))]}
max_us=${sorted_times[$((runs - 1))]}
median_kb=${sorted_rss[$((runs / 2))]}
max_kb=${sorted_rss[$((runs - 1))]}

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
mib() { awk -v kb="$1" 'BEGIN { printf "%.2f", kb / 1024 }'; }
verdict() { if (($1)); then echo "met"; else echo "MISSED"; fi; }

echo "runs: $runs, login shell: ${KELO_BENCH_SHELL:-none}"
echo "start-up to end of set-up: median $(ms "$median_us") ms, max $(ms "$max_us") ms (goal < 100 ms): $(verdict "median_us < 100000")"
echo "resident memory after start-up: median $(mib "$median_kb") MiB, max $(mib "$max_kb") MiB (goal < 15 MiB): $(verdict "median_kb < 15360")"
