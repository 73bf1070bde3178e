// Sites whose cookies failed this session. When an answer says its lookup had
// to be repeated without cookies, the next lookups of that site skip the
// cookie try at once instead of waiting for the same failure again.
const failedSites = new Set();

export function siteOf(link) {
  try {
    return new URL(link).host.toLowerCase();
  } catch (e) {
    return "";
  }
}

// Notes an answer (a link record) for `link`.
export function noteCookieAnswer(link, info) {
  const site = siteOf(link);
  if (site && info && info.cookies_failed === true) failedSites.add(site);
}

// Whether lookups of `link` go without cookies from the start.
export function skipsCookies(link) {
  const site = siteOf(link);
  return !!site && failedSites.has(site);
}
