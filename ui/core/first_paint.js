// Paint the first frame in the scheme the application asked for, on the tab
// it asked for (?tab=…; core/page.js falls back to the first tab). A classic
// script in the head, before the stylesheets: the page runs no inline script.
(function () {
  var q = new URLSearchParams(location.search);
  document.documentElement.dataset.scheme = q.get("scheme") === "dark" ? "dark" : "light";
  document.documentElement.dataset.tab = /^[a-z]+$/.test(q.get("tab") || "") ? q.get("tab") : "download";
})();
