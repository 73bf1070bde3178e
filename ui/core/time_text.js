// A length in seconds as a clock reads it: "4:05", "1:02:03".
export function clockText(seconds) {
  const s = Math.round(seconds), h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
  const pad = (n) => (n < 10 ? "0" : "") + n;
  return (h ? h + ":" + pad(m) : m) + ":" + pad(s % 60);
}
