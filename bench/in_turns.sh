# Sourced by the bench scripts that set the application beside commands run
# by hand, rounds in turns (the shell side of bench/in_turns.h): the one that
# went first goes second in the next round, so that the load of a shared
# machine and a warm cache fall on both alike.

# The one-minute load average.
load_now() { cut -d' ' -f1 /proc/loadavg; }

# The wall time of a command in ms; its output goes nowhere.
ms_of() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null
  echo $((($(date +%s%N) - start) / 1000000))
}

# turns_summary ROW OURS ANCHOR LOADS: each of the last three a list of the
# rounds' figures, space-separated. Prints the median and range of each and
# of the ratios, in the form bench/in_turns.h prints them.
turns_summary() {
  python3 - "$@" <<'PY'
import statistics, sys
row = sys.argv[1]
ours, anchor, loads = ([float(x) for x in a.split()] for a in sys.argv[2:5])
ratios = [a / b for a, b in zip(ours, anchor) if b > 0]
def spread(v, digits):
    return f"{statistics.median(v):.{digits}f} ({min(v):.{digits}f}-{max(v):.{digits}f})"
print(f"{row} over {len(ours)} rounds in turns, load {spread(loads, 0)}: vesk {spread(ours, 0)} ms, "
      f"anchor {spread(anchor, 0)} ms, ratio {spread(ratios, 3)}")
PY
}
