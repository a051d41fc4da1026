#!/usr/bin/env bash
# bench-job.sh: whole runs of orvane in fresh processes on generated stacks.
#
#   bash scripts/bench-job.sh [options] BUILD [JOB...]            one build, RUNS runs
#   bash scripts/bench-job.sh [options] --vs OLD NEW [JOB...]     two builds in turn, RUNS pairs
#
# BUILD, OLD, NEW: build folders (driver/orvane inside). JOB (default: blobs noise porous mode1):
#   blobs, noise, porous  mode 0 (128 255 26, auto_realloc 3) on that stack: the bare libpng
#                         decode of its slices (the floor), mode 0's phases (segments, labelling,
#                         XML, release; from bench/bench_job_phases), and orvane's own wall, peak
#                         RSS and minor faults under /usr/bin/time;
#   mode1                 mode 1 on the blob stack at time_iterations 1 and at 30: the averages
#                         printed and their ratio;
#   mode2                 mode 2 on 96 slices of 1024 x 1024 grey noise at 200..255 under the
#                         6-neighbourhood, time_iterations 1: wall, peak RSS, the printed times
#                         (e.g. --vs a -DORVANE_HEAP=libc build against an own-heap one).
# Options:
#   -n RUNS         runs, or pairs with --vs (default 5)
#   --data DIR      where the stacks are generated and the XML files written (default build/jobbench)
#   --tools BUILD   build holding tools/orvane_make_stacks (default: NEW or BUILD, else build/release)
#   --timeout S     limit of each process in seconds (default 900)
#
# With --vs the builds alternate (old, new, old, new, ...) after one unrecorded warm-up pair that
# also checks that both builds write the same XML bytes and print the same lines. Each figure is
# given as median [min - max] per build, and new/old as the median [min - max] of the pairs'
# ratios. A build without bench/bench_job_phases gets one compiled against its libraries (the
# calls are public); when that fails its phase rows stay empty and orvane's own rows still pair.
# The machine's load (uptime) is printed before and after. XML files are deleted after each run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

runs=5
data=$repo/build/jobbench
tools=""
limit=900
vs=0
builds=()
jobs=()
while [ $# -gt 0 ]; do
    case $1 in
    -n) runs=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --vs) vs=1; builds=("$2" "$3"); shift 3 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench-job.sh: unknown option $1" >&2; exit 2 ;;
    *) if [ ${#builds[@]} -eq 0 ]; then builds=("$1"); else jobs+=("$1"); fi; shift ;;
    esac
done
if [ ${#builds[@]} -eq 0 ]; then
    echo "usage: bench-job.sh [-n RUNS] [--data DIR] BUILD [JOB...] | --vs OLD NEW [JOB...]" >&2
    exit 2
fi
[ ${#jobs[@]} -gt 0 ] || jobs=(blobs noise porous mode1)
case $runs in '' | *[!0-9]* | 0) echo "bench-job.sh: -n wants a positive count" >&2; exit 2 ;; esac
for i in "${!builds[@]}"; do
    builds[$i]=$(cd "${builds[$i]}" && pwd)
    [ -x "${builds[$i]}/driver/orvane" ] || { echo "bench-job.sh: no driver/orvane in ${builds[$i]}" >&2; exit 2; }
done
for j in "${jobs[@]}"; do
    case $j in blobs | noise | porous | mode1 | mode2) ;; *) echo "bench-job.sh: unknown job $j" >&2; exit 2 ;; esac
done
[ -x /usr/bin/time ] || { echo "bench-job.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

mkdir -p "$data"
data=$(cd "$data" && pwd)
work=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$work"; rm -f "$data"/{blobs,noise,porous}/slice-128-255-26.xml' EXIT
raw=$data/last-run.tsv
: >"$raw"

# The stacks the jobs need, generated once.
if [ -z "$tools" ]; then
    for t in "${builds[@]: -1}" "$repo/build/release"; do
        if [ -x "$t/tools/orvane_make_stacks" ]; then tools=$t; break; fi
    done
fi
[ -n "$tools" ] && [ -x "$tools/tools/orvane_make_stacks" ] ||
    { echo "bench-job.sh: no tools/orvane_make_stacks: build this tree first (scripts/build.sh build/release)" >&2; exit 2; }
needed=()
for j in "${jobs[@]}"; do
    case $j in mode1) needed+=(blobs) ;; mode2) needed+=(greynoise) ;; *) needed+=("$j") ;; esac
done
declare -A prefix_of slices_of
while read -r name prefix slices; do
    prefix_of[$name]=$prefix
    slices_of[$name]=$slices
done < <("$tools/tools/orvane_make_stacks" "$data" $(printf '%s\n' "${needed[@]}" | sort -u))

# bench_job_phases for a build: its own, or one compiled against its libraries and headers.
declare -A phases_of
phase_program() {
    local b=$1 cache src cxx flags out
    if [ -x "$b/bench/bench_job_phases" ]; then echo "$b/bench/bench_job_phases"; return; fi
    cache=$b/CMakeCache.txt
    src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' "$cache")
    flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:STRING=//p' "$cache")
    out=$data/phases/$(printf '%s' "$b" | md5sum | cut -c1-12)/bench_job_phases
    mkdir -p "$(dirname "$out")"
    if [ ! -x "$out" ] || [ "$out" -ot "$b/driver/orvane" ] || [ "$out" -ot "$repo/bench/job_phases.cpp" ]; then
        # shellcheck disable=SC2086
        "${cxx:-c++}" -std=c++20 ${flags:--O3 -DNDEBUG} -I"$src" -I"$b/generated" \
            "$repo/bench/job_phases.cpp" "$b/ls3d/liborvane_ls3d.a" "$b/pngio/liborvane_pngio.a" \
            "$b/base/liborvane_base.a" -lpng -lz -ldSFMT-19937 -lm -o "$out" >"$work/compile.log" 2>&1 ||
            { echo "  (no phase program for $b: $(head -1 "$work/compile.log"))" >&2; return; }
    fi
    echo "$out"
}
for b in "${builds[@]}"; do phases_of[$b]=$(phase_program "$b"); done

# record JOB FIGURE SIDE RUN VALUE; run 0 is the warm-up.
record() { [ "$4" = 0 ] || printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$raw"; }

now_ns() { date +%s%N; }

# Runs a command under /usr/bin/time in a fresh process; stdout to $work/out. Sets wall_ms,
# rss_kb, minflt.
timed() {
    local t0 t1
    t0=$(now_ns)
    if ! timeout "$limit" /usr/bin/time -f '%M %R' -o "$work/time" "$@" >"$work/out" 2>"$work/err"; then
        echo "bench-job.sh: failed: $*" >&2
        cat "$work/out" "$work/err" >&2
        exit 1
    fi
    t1=$(now_ns)
    wall_ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
    read -r rss_kb minflt < <(tail -1 "$work/time")
}

# The "figure NAME VALUE" lines of the phase program, recorded under JOB SIDE RUN: phase_ms as
# "phase ms", phase_minflt as "phase minor faults" (job: "all phases"), maxrss_kb as "phases peak
# RSS MB".
record_figures() {
    local job=$1 side=$2 run=$3 what name value
    while read -r what name value; do
        [ "$what" = figure ] || continue
        case $name in
        job_ms) record "$job" "all phases ms" "$side" "$run" "$value" ;;
        job_minflt) record "$job" "all phases minor faults" "$side" "$run" "$value" ;;
        *_ms) record "$job" "${name%_ms} ms" "$side" "$run" "$value" ;;
        release_minflt | decode_minflt) ;;
        *_minflt) record "$job" "${name%_minflt} minor faults" "$side" "$run" "$value" ;;
        maxrss_kb) record "$job" "phases peak RSS MB" "$side" "$run" "$(awk -v k="$value" 'BEGIN { printf "%.1f", k / 1024 }')" ;;
        esac
    done <"$work/out"
}

# printed_ms TEXT: the number of orvane's line that starts with TEXT.
printed_ms() { awk -v t="$1" 'index($0, t) == 1 { sub(/^[^0-9]*/, ""); print $1 + 0; exit }' "$work/out"; }

# turn JOB SIDE RUN BUILD CHECK: one run of a job with one build. CHECK 1 keeps the XML and the
# lines for the comparisons of the warm-up pair.
turn() {
    local job=$1 side=$2 run=$3 b=$4 check=$5 stack prefix slices xml phases
    local orvane=$b/driver/orvane
    case $job in
    mode1)
        prefix=${prefix_of[blobs]} slices=${slices_of[blobs]}
        timed "$orvane" "$prefix" "$slices" 1 128 255 26 1 3
        local one thirty
        one=$(printed_ms "calculated connected components on binary volume in")
        timed "$orvane" "$prefix" "$slices" 1 128 255 26 30 3
        thirty=$(printed_ms "calculated connected components on binary volume in")
        record mode1 "1 run ms" "$side" "$run" "$one"
        record mode1 "30 runs ms (average)" "$side" "$run" "$thirty"
        record mode1 "1 run / 30 runs" "$side" "$run" "$(awk -v a="$one" -v b="$thirty" 'BEGIN { printf "%.4f", a / b }')"
        ;;
    mode2)
        prefix=${prefix_of[greynoise]} slices=${slices_of[greynoise]}
        timed "$orvane" "$prefix" "$slices" 2 200 255 6 1 3
        record mode2 "orvane wall ms" "$side" "$run" "$wall_ms"
        record mode2 "orvane peak RSS MB" "$side" "$run" "$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
        record mode2 "orvane minor faults" "$side" "$run" "$minflt"
        record mode2 "segments ms (printed)" "$side" "$run" "$(printed_ms "thresholded pngs to line segments in")"
        record mode2 "labelling ms (printed)" "$side" "$run" "$(printed_ms "calculated connected components on line segments in")"
        ;;
    *)
        stack=$job prefix=${prefix_of[$job]} slices=${slices_of[$job]}
        xml=$prefix-128-255-26.xml
        phases=${phases_of[$b]}
        local decode=""
        if [ -n "$phases" ]; then
            timed "$phases" decode "$prefix" "$slices"
            decode=$(awk '$1 == "figure" && $2 == "decode_ms" { print $3 }' "$work/out")
            record "$stack" "decode ms (libpng alone)" "$side" "$run" "$decode"
            timed "$phases" job "$prefix" "$slices" 128 255 26 3
            record_figures "$stack" "$side" "$run"
            if [ "$check" = 1 ]; then mv "$xml" "$work/phases.xml"; else rm -f "$xml"; fi
        fi
        timed "$orvane" "$prefix" "$slices" 0 128 255 26 1 3
        record "$stack" "orvane wall ms" "$side" "$run" "$wall_ms"
        record "$stack" "orvane peak RSS MB" "$side" "$run" "$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
        record "$stack" "orvane minor faults" "$side" "$run" "$minflt"
        [ -z "$decode" ] || record "$stack" "orvane wall / decode" "$side" "$run" \
            "$(awk -v a="$wall_ms" -v b="$decode" 'BEGIN { printf "%.3f", a / b }')"
        if [ "$check" = 1 ]; then
            if [ -f "$work/phases.xml" ]; then
                cmp -s "$work/phases.xml" "$xml" || echo "  $stack: bench_job_phases and orvane of $b wrote different XML" >&2
                rm -f "$work/phases.xml"
            fi
            if [ "$side" = old ]; then
                mv "$xml" "$work/old.xml"
                cp "$work/out" "$work/old.out"
            else
                if cmp -s "$work/old.xml" "$xml" && cmp -s "$work/out" "$work/old.out"; then
                    echo "  $stack: old and new write the same XML bytes and lines"
                else
                    echo "  $stack: OLD AND NEW OUTPUTS DIFFER" >&2
                fi
                rm -f "$work/old.xml" "$work/old.out" "$xml"
            fi
        else
            rm -f "$xml"
        fi
        ;;
    esac
}

echo "load before: $(uptime)"
echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
if [ $vs = 1 ]; then
    echo "old: ${builds[0]}"
    echo "new: ${builds[1]}"
else
    echo "build: ${builds[0]}"
fi
for job in "${jobs[@]}"; do
    if [ $vs = 1 ]; then
        turn "$job" old 0 "${builds[0]}" 1
        turn "$job" new 0 "${builds[1]}" 1
        for ((r = 1; r <= runs; r++)); do
            turn "$job" old "$r" "${builds[0]}" 0
            turn "$job" new "$r" "${builds[1]}" 0
        done
    else
        for ((r = 1; r <= runs; r++)); do turn "$job" one "$r" "${builds[0]}" 0; done
    fi
done
echo "load after: $(uptime)"
echo

# Medians and ranges; figures in the order they were first recorded.
awk -F'\t' -v vs=$vs '
function median(list, n,   a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    lo = a[1]; hi = a[n]
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function fmt(v,   a) {
    a = v < 0 ? -v : v
    return sprintf(a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : "%.3f", v)
}
function cell(list,   m) {
    if (list == "") return sprintf("%-30s", "-")
    m = median(list)
    return sprintf("%-30s", fmt(m) " [" fmt(lo) " - " fmt(hi) "]")
}
{
    key = $1 SUBSEP $2
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    values[key, $3] = values[key, $3] " " $5
    at[key, $3, $4] = $5
    if ($3 == "new" && ((key, "old", $4) in at) && at[key, "old", $4] != 0)
        ratio[key] = ratio[key] " " $5 / at[key, "old", $4]
}
END {
    if (vs) printf "%-34s %-30s %-30s %s\n", "", "old", "new", "new/old"
    last = ""
    for (i = 1; i <= n; i++) {
        split(order[i], k, SUBSEP)
        if (k[1] != last) { print k[1]; last = k[1] }
        if (vs) printf "  %-32s %s %s %s\n", k[2], cell(values[order[i], "old"]), cell(values[order[i], "new"]), cell(ratio[order[i]])
        else printf "  %-32s %s\n", k[2], cell(values[order[i], "one"])
    }
}' "$raw"
echo
echo "every run: $raw"
