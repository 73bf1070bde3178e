// The job log: each line is a block of its own, appended (never the whole
// text rewritten, and a new line lays out alone), at most kMaxLines are kept,
// and the lines that come in are painted together at most once a second, on
// an animation frame (and at once when the job ends). Each paint of the page
// holds up the backend's next push, and the log's are the dearest: painted
// every frame they made a download through the page a fifth slower than the
// tool alone (bench/page_download_bench.cpp). A long session costs no more
// per line than a short one.
const kMaxLines = 1500;
const kPaintIntervalMs = 1000;

// Calls fn() on an animation frame at most every `interval` ms; the returned
// function asks for a call.
export function throttledPaint(fn, interval) {
  let waiting = false;
  let last = 0;
  const run = () => { waiting = false; last = performance.now(); fn(); };
  return () => {
    if (waiting) return;
    waiting = true;
    const wait = Math.max(0, last + interval - performance.now());
    if (wait) setTimeout(() => requestAnimationFrame(run), wait);
    else requestAnimationFrame(run);
  };
}

export function createLogPane(box) {
  let pending = [];

  function flush() {
    if (!pending.length) return;
    const lines = pending.length > kMaxLines ? pending.slice(-kMaxLines) : pending;
    pending = [];
    const atBottom = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
    const frag = document.createDocumentFragment();
    for (const line of lines) {
      const row = document.createElement("div");
      row.textContent = line + "\n";
      frag.appendChild(row);
    }
    box.appendChild(frag);
    let extra = box.childElementCount - kMaxLines;
    while (extra-- > 0) box.removeChild(box.firstChild);
    if (atBottom) box.scrollTop = box.scrollHeight;
  }
  const schedule = throttledPaint(flush, kPaintIntervalMs);

  return {
    append(line) {
      pending.push(String(line));
      // A hidden window gets no frames: keep the backlog bounded meanwhile.
      if (pending.length > 2 * kMaxLines) pending = pending.slice(-kMaxLines);
      schedule();
    },
    // Paints what is pending now (before the page reads or shows the log).
    flush,
    clear() { pending = []; box.textContent = ""; },
  };
}
