// The job log: lines are appended (never the whole text rewritten), at most
// kMaxLines are kept, and the lines of one animation frame are painted
// together, so a long session costs no more per line than a short one.
const kMaxLines = 1500;

export function createLogPane(pre) {
  let pending = [];
  let scheduled = false;

  function flush() {
    scheduled = false;
    if (!pending.length) return;
    const lines = pending.length > kMaxLines ? pending.slice(-kMaxLines) : pending;
    pending = [];
    const atBottom = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    const frag = document.createDocumentFragment();
    for (const line of lines) frag.appendChild(document.createTextNode(line + "\n"));
    pre.appendChild(frag);
    let extra = pre.childNodes.length - kMaxLines;
    while (extra-- > 0) pre.removeChild(pre.firstChild);
    if (atBottom) pre.scrollTop = pre.scrollHeight;
  }

  return {
    append(line) {
      pending.push(String(line));
      // A hidden window gets no frames: keep the backlog bounded meanwhile.
      if (pending.length > 2 * kMaxLines) pending = pending.slice(-kMaxLines);
      if (!scheduled) { scheduled = true; requestAnimationFrame(flush); }
    },
    // Paints what is pending now (before the page reads or shows the log).
    flush,
    clear() { pending = []; pre.textContent = ""; },
  };
}
