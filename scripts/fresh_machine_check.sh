#!/usr/bin/env bash
# Tries the README's two commands on a pristine Debian 12: builds a minimal
# root with debootstrap (--variant=minbase bookworm) in FOLDER, clones this
# repository's current commit into it, and runs there, as root:
#   ./scripts/test.sh  installs the packages, builds and runs the whole suite;
#   ./scripts/run.sh   builds the application and starts it headless; the
#                      check waits for the page to report itself ready, then
#                      ends the program.
# Prints each command's result and keeps its whole output beside the root
# (FOLDER/test.log, FOLDER/run.log). About 40 minutes on 8 idle cores; not
# part of CI. Needs root and the network (Debian's mirror).
#
#   scripts/fresh_machine_check.sh [--cores N] [--mirror URL] [--only test|run] FOLDER
#   scripts/fresh_machine_check.sh [--cores N] [--only test|run] --in FOLDER
#   scripts/fresh_machine_check.sh [--cores N] --in FOLDER -- COMMAND...
#
# --cores N    the commands inside see N cores (default 8): the builds and
#              ctest size themselves from nproc, which follows the affinity
# --only       one of the two commands
# --ccache DIR builds through ccache with DIR as its cache (this machine's
#              own builds' cache, when the machine is shared and busy): ccache
#              is installed in the root first. A hit still needs every header
#              the compile read, so the cache hides no missing package.
# --in FOLDER  a root this script built before: the checks again (its
#              packages are installed by then), or COMMAND in its project
#              folder (to run again only the tests that failed)
# Everything runs at nice 10. The mounts the root needs (/proc, /sys, /dev,
# a /dev/shm of its own) live in a mount namespace of their own, so they go
# away with the commands.
set -euo pipefail

cores=8
mirror=http://deb.debian.org/debian
only=""
inside=""
cache=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --in) inside=$2; shift 2 ;;
    --ccache) cache=$(cd "$2" && pwd); shift 2 ;;
    --) shift; break ;;
    -*) echo "fresh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh: debootstrap and chroot need root" >&2
  exit 1
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
project_in_root=/root/vesk

# The first N cores this process may use.
cpu_list() {
  local all
  all=$(taskset -pc $$ | sed 's/.*: //')
  python3 - "$all" "$cores" <<'EOF'
import sys
cpus = []
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    cpus += range(int(a), int(b or a) + 1)
print(",".join(str(c) for c in cpus[: int(sys.argv[2])]))
EOF
}

# Runs a shell command line in the root's project folder, as a fresh login
# of root would have it: a clean environment, nothing from this shell.
# The inner script is in single quotes on purpose: it expands in the namespace.
# shellcheck disable=SC2016
in_root() {
  local root=$1 line=$2
  taskset -c "$(cpu_list)" nice -n 10 unshare --mount --propagation private --fork bash -c '
    set -e
    root=$1
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    cache_env=()
    if [ -n "$3" ]; then
      mkdir -p "$root/var/cache/vesk-ccache"
      mount --bind "$3" "$root/var/cache/vesk-ccache"
      cache_env=(CCACHE_DIR=/var/cache/vesk-ccache CCACHE_BASEDIR='"$project_in_root"' CCACHE_NOHASHDIR=1
        CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache)
      # The cache is shared: its size limit is the one this machine keeps.
      [ -z "$4" ] || cache_env+=("CCACHE_MAXSIZE=$4")
    fi
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${cache_env[@]}" \
      /bin/bash -c "cd '"$project_in_root"' && $2"
  ' fresh "$root" "$line" "$cache" "${CCACHE_MAXSIZE:-}"
}

started=$SECONDS
if [ -n "$inside" ]; then
  folder="$(cd "$inside" && pwd)"
  root="$folder/root"
  [ -d "$root$project_in_root" ] || { echo "fresh: no project in $root" >&2; exit 1; }
  if [ $# -gt 0 ]; then
    in_root "$root" "$(printf '%q ' "$@")"
    exit
  fi
  commit=$(git -C "$root$project_in_root" rev-parse HEAD)
else
  [ $# -eq 1 ] || { echo "usage: $0 [--cores N] [--mirror URL] [--only test|run] FOLDER" >&2; exit 2; }
  mkdir -p "$1"
  folder="$(cd "$1" && pwd)"
  root="$folder/root"
  if [ -e "$root" ]; then
    echo "fresh: $root exists; give a new folder (a root is only pristine once)" >&2
    exit 1
  fi
  if ! command -v debootstrap >/dev/null; then
    echo "fresh: installing debootstrap"
    apt-get install -y --no-install-recommends debootstrap >/dev/null
  fi
  echo "fresh: debootstrap --variant=minbase bookworm into $root"
  nice -n 10 debootstrap --variant=minbase bookworm "$root" "$mirror" >"$folder/debootstrap.log" 2>&1 || {
    tail -n 20 "$folder/debootstrap.log"
    exit 1
  }
  commit=$(git -C "$here" rev-parse HEAD)
  echo "fresh: cloning $commit into $project_in_root"
  git clone -q --no-local "$(git -C "$here" rev-parse --path-format=absolute --git-common-dir)" "$root$project_in_root"
  git -C "$root$project_in_root" checkout -q --detach "$commit"
fi

run_status=skipped
test_status=skipped

# run.sh starts Vesk and keeps it open: the check waits for the page's ready
# mark in the start-up profile, then ends the program as a desktop would.
check_run() {
  local t0=$SECONDS log="$folder/run.log"
  echo "fresh: ./scripts/run.sh (output in $log)"
  # root's data folder, where a fresh machine has it; a profile left by an
  # earlier start would read as ready at once.
  local profile="$root/root/.local/share/Vesk/startup_profile.txt"
  rm -f "$profile"
  in_root "$root" "exec ./scripts/run.sh" >"$log" 2>&1 &
  local pid=$! ready=""
  # The build, then the start: at most 40 minutes.
  for _ in $(seq 2400); do
    if grep -q frontend_interactive "$profile" 2>/dev/null; then ready=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  if [ -n "$ready" ]; then
    run_status="passed: the page reported itself ready (${profile#"$root"})"
    # The chroot'ed program is the only vesk of that root.
    local vesk
    for vesk in $(pgrep -x vesk); do
      [ "$(readlink "/proc/$vesk/root")" = "$root" ] && kill -TERM "$vesk"
    done
  else
    run_status="FAILED: no ready page"
  fi
  # A program that outlives a minute after the request is ended by force.
  for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
  if kill -0 "$pid" 2>/dev/null; then
    run_status="$run_status; it did not end on SIGTERM"
    for vesk in $(pgrep -x vesk); do
      [ "$(readlink "/proc/$vesk/root")" = "$root" ] && kill -KILL "$vesk"
    done
  fi
  wait "$pid" || true
  tail -n 5 "$log"
  local t=$((SECONDS - t0))
  echo "fresh: run.sh $run_status, after $((t / 60))m$((t % 60))s"
  [ -n "$ready" ]
}

check_test() {
  local t0=$SECONDS log="$folder/test.log" status=0
  echo "fresh: ./scripts/test.sh (output in $log)"
  in_root "$root" "./scripts/test.sh" >"$log" 2>&1 || status=$?
  local t=$((SECONDS - t0))
  # ctest's summaries and the failed tests' names, then the script's last word.
  grep -E "tests passed|tests failed|^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess|Exception)|^test: " "$log" || true
  if [ "$status" -eq 0 ]; then test_status="passed"; else test_status="FAILED (status $status)"; fi
  echo "fresh: test.sh $test_status, after $((t / 60))m$((t % 60))s"
  [ "$status" -eq 0 ]
}

if [ -n "$cache" ] && ! in_root "$root" "command -v ccache >/dev/null"; then
  echo "fresh: installing ccache in the root"
  cache="" in_root "$root" "apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ccache >/dev/null"
fi

# The suite first: it is the longer and the one that says most.
overall=0
if [ "$only" != run ]; then check_test || overall=1; fi
if [ "$only" != test ]; then check_run || overall=1; fi
t=$((SECONDS - started))
echo "fresh: on a minbase Debian 12 root, commit $commit, $cores cores, $((t / 60))m$((t % 60))s:"
echo "fresh:   ./scripts/run.sh  $run_status"
echo "fresh:   ./scripts/test.sh $test_status"
exit "$overall"
