// The Accounts section: the services one can sign in to (in the login
// window, whose browser keeps the session), whether each is signed in, a
// check of the session against the service, and signing out. The browser
// extension sees the same state and makes the same calls.
import { $, addSection, answer, call, el, failure, statusOf } from "../../core/page.js";

const status = statusOf("accounts");

// The login page of each service the backend knows, in its order.
const kLoginPages = {
  youtube: ["YouTube", "https://accounts.google.com/ServiceLogin?service=youtube&continue=https%3A%2F%2Fwww.youtube.com%2F"],
  instagram: ["Instagram", "https://www.instagram.com/accounts/login/"],
  twitter: ["X (Twitter)", "https://x.com/i/flow/login"],
  tiktok: ["TikTok", "https://www.tiktok.com/login"],
  facebook: ["Facebook", "https://www.facebook.com/login/"],
  reddit: ["Reddit", "https://www.reddit.com/login/"],
  vimeo: ["Vimeo", "https://vimeo.com/log_in"],
  twitch: ["Twitch", "https://www.twitch.tv/login"],
  patreon: ["Patreon", "https://www.patreon.com/login"],
  bilibili: ["Bilibili", "https://passport.bilibili.com/login"],
  dailymotion: ["Dailymotion", "https://www.dailymotion.com/signin"],
  soundcloud: ["SoundCloud", "https://soundcloud.com/signin"],
};
const kStateText = {
  valid: "Signed in, checked", unknown: "Signed in", invalid: "Refused by the service: sign in again",
  disconnected: "Not signed in", expired: "Expired: sign in again",
};

addSection({
  id: "accounts",
  label: "Accounts",
  onStart: load,
  onShow: load,
  markup: `
    <div class="card">
      <div class="row spread"><h2>Accounts</h2><div><button id="accounts-refresh">Refresh</button></div></div>
      <p class="muted">Sign in once in the login window; downloads from that service then use the session. Nothing of the session is shown or sent elsewhere.</p>
      <p id="accounts-note" class="muted" hidden></p>
      <ul id="accounts" class="list"></ul>
      <div class="row actions"><button id="accounts-forget" class="danger">Forget every sign-in</button></div>
    </div>
  `,
});

function say(result, done) {
  const err = failure(result);
  status(err ? err : done, !!err);
  return !err;
}

let known = null;  // the state as last read: {services, states, locked}
const stateOf = (key) => (known.states[key] || (known.services[key] ? "unknown" : "disconnected"));

function load() {
  return call("check_auth_status").then((r) => {
    const err = failure(r);
    const s = (r && r.status) || {};
    const note = $("accounts-note");
    note.hidden = !err && !r.locked;
    note.className = err ? "error" : "muted";
    note.textContent = err ? "The sign-in state could not be read: " + err
      : r.locked ? "The login window is open: close it to see the new state." : "";
    const services = s.services || {};
    const states = s.session_states || {};
    if (!err) known = { services, states, locked: !!r.locked };
    const list = $("accounts");
    list.textContent = "";
    for (const [key, [name, url]] of Object.entries(kLoginPages)) {
      const state = states[key] || (services[key] ? "unknown" : "disconnected");
      const signedIn = !!services[key];
      list.appendChild(el("li", { "data-service": key }, [
        el("span", { cls: "dot " + (state === "valid" || state === "unknown" ? "ok" : state === "disconnected" ? "" : "fail") }),
        el("div", { cls: "grow" }, [
          el("div", { cls: "title", text: name }),
          el("div", { cls: "muted acc-state", text: kStateText[state] || state }),
        ]),
        el("button", { text: signedIn ? "Sign in again" : "Sign in", onclick: () => signIn(key, url) }),
        signedIn ? el("button", { text: "Verify", onclick: (e) => verify(e.target, key, name) }) : null,
        signedIn ? el("button", { cls: "danger", text: "Sign out", onclick: () => signOut(key) }) : null,
      ]));
    }
  });
}

function signIn(key, url) {
  return call("open_auth_window", key, url).then((res) => say(res, "The login window for " + kLoginPages[key][0] + " is open"));
}
function signOut(key) {
  return call("delete_service_cookies", key).then((res) => { say(res, "Signed out of " + kLoginPages[key][0]); load(); });
}
function verify(button, key, name) {
  if (button) button.disabled = true;
  status("Checking the " + name + " session…");
  return call("verify_service_session", key).then((r) => {
    if (!say(r, "")) return;
    status(name + ": " + (kStateText[r.state] || r.state) + (r.reason ? " (" + r.reason + ")" : ""), r.state === "invalid" || r.state === "expired");
    load();
  }).finally(() => { if (button) button.disabled = false; });
}

$("accounts-refresh").addEventListener("click", load);
$("accounts-forget").addEventListener("click", () => {
  if (!confirm("Sign out of every service and delete the login window's profile?")) return;
  call("clean_auth_profile").then((r) => { say(r, "Every sign-in is forgotten"); load(); });
});

// ---- the browser extension ----
// The calls start at once; their outcome reaches the extension through its
// next status question.
const kUnknownService = { ok: false, code: "BAD_REQUEST", message: "Unknown service." };
answer("veskGetAuthStatus", () => {
  if (!known) return { ok: false, code: "APP_NOT_READY", message: "The sign-in state is not read yet." };
  const services = {};
  for (const [key, [name]] of Object.entries(kLoginPages))
    services[key] = { name, connected: !!known.services[key], state: stateOf(key) };
  return { ok: true, locked: known.locked, services };
});
answer("veskAuthConnect", (request) => {
  const key = request && request.service;
  if (!kLoginPages[key]) return kUnknownService;
  // The backend's login page for the service, or the page's own.
  signIn(key, typeof request.url === "string" && request.url ? request.url : kLoginPages[key][1]);
  return { ok: true, service: key, opened: true };
});
answer("veskAuthDisconnect", (request) => {
  const key = request && request.service;
  if (!kLoginPages[key]) return kUnknownService;
  signOut(key);
  return { ok: true, service: key };
});
answer("veskAuthVerify", (request) => {
  const key = request && request.service;
  if (!kLoginPages[key]) return kUnknownService;
  const state = known ? stateOf(key) : "unknown";
  verify(null, key, kLoginPages[key][0]);
  return { ok: true, service: key, state, checking: true };
});
