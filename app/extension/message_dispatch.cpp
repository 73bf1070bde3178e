/*
 * Answers one extension request at a time, from raw JSON to reply. handle_extension_message
 * validates the request, then serve routes the validated copy by its type: two tables map types to
 * page hooks, and the remaining types have their own branches. Hook calls go through call_hook,
 * which builds a script, evaluates it in the page and reads the answer. Branches read members
 * without checking for them, since the validator has already written them. An exception on the way
 * becomes an APP_ERROR reply.
 */
#include "app/extension/message_dispatch.h"

#include <mutex>

#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/presets.h"
#include "app/extension/build_tracking.h"
#include "app/extension/default_app.h"
#include "app/extension/extension_rules.h"
#include "app/extension/message_validation.h"
#include "app/jobs/gallery/gallery_count.h"
#include "app/jobs/pipelines/playlist_urls.h"
#include "app/sessions/snapshot_intake.h"
#include "app/sessions/snapshot_states.h"

namespace vesk {

namespace {

// Pairs a request type with the name of the page function that answers it, without the "window."
// that extension_hook_script puts in front.
struct HookRow {
  const char* type;
  const char* hook;
};

// Hooks called without an argument.
constexpr HookRow kBareHooks[] = {
    {"presets", "veskGetPresets"},          {"mediaOptions", "veskGetMediaOptions"},
    {"history", "veskGetExtensionHistory"}, {"progress", "veskGetExtensionProgress"},
    {"getSettings", "veskGetSettings"},     {"authStatus", "veskGetAuthStatus"},
};

// Hooks called with one object built from the validated message.
constexpr HookRow kObjectHooks[] = {
    {"codecOptions", "veskGetCodecOptions"},
    {"imageOptions", "veskGetImageOptions"},
    {"getModeSnapshot", "veskGetModeSnapshot"},
    {"saveModeSnapshot", "veskSaveModeSnapshot"},
    {"setSettings", "veskSetSettings"},
    {"authConnect", "veskAuthConnect"},
    {"authDisconnect", "veskAuthDisconnect"},
    {"authVerify", "veskAuthVerify"},
    {"setAutoDetectMediaType", "veskSetAutoDetectMediaType"},
    {"queueControl", "veskQueueControl"},
    {"enqueue", "veskEnqueue"},
};

// Null, false, zero and the empty string count as no answer, as they are falsy in JavaScript.
// Empty objects and arrays are real answers: a history of [] must reach the extension as an empty
// list.
bool falsy_answer(const Json& v) {
  return v.is_null() || v == Json(false) || (v.is_number() && v.get<double>() == 0.0) || v == Json("");
}

Json not_ready() { return extension_error("APP_NOT_READY", kAppNotReadyMessage); }

Json call_hook(PageChannel& window, const std::string& hook, const std::vector<Json>& args) {
  // A hook the page has not defined yet makes the script yield null, which becomes the
  // APP_NOT_READY reply below. Only the raw answer is tested, so a hook can still report false or
  // null by sending it as JSON text.
  Json answer = window.evaluate_js(extension_hook_script(hook, args));
  if (falsy_answer(answer)) return not_ready();
  // The hooks answer JSON text; a page that answers a value directly is taken as it is.
  return answer.is_string() ? parse_json_exact(answer.get_ref<const std::string&>()) : answer;
}

Json member_or_null(const Json& message, const char* key) {
  auto it = message.find(key);
  return it == message.end() ? Json(nullptr) : *it;
}

// Shapes the single object a hook receives. Options get an explicit null for each key the
// validator left out, authConnect gains the login address, and enqueue passes the message whole.
// The other types lose only their "type" member.
Json hook_argument(const Json& message, const std::string& type) {
  if (type == "codecOptions") {
    return Json{{"vCodec", member_or_null(message, "vCodec")},
                {"aCodec", member_or_null(message, "aCodec")},
                {"container", member_or_null(message, "container")}};
  }
  if (type == "imageOptions") return Json{{"container", member_or_null(message, "container")}};
  if (type == "authConnect") {
    std::string service = message["service"].get<std::string>();
    std::string url;
    // The address comes from the application's own table; the request supplies only the service's
    // key.
    for (const auto& [id, link] : extension_auth_services())
      if (id == service) url = link;
    return Json{{"service", service}, {"url", url}};
  }
  if (type == "setSettings") {
    Json patch = member_or_null(message, "patch");
    return Json{{"patch", patch.is_object() ? patch : Json::object()}};
  }
  if (type == "enqueue") return message;
  Json argument = message;
  argument.erase("type");
  return argument;
}

std::filesystem::path custom_preset_path(const Json& message) {
  return preset_file_path(message["kind"] == Json("image") ? PresetKind::Image : PresetKind::VideoAudio);
}

Json write_presets(const std::filesystem::path& file, const Json& presets) {
  WriteResult written = write_json_file_safe(file, presets);
  if (written.ok) return Json{{"ok", true}};
  return extension_error("WRITE_FAILED", written.error);
}

Json custom_preset_reply(const Json& message, const std::string& type) {
  auto file = custom_preset_path(message);
  // One writer at a time per file, shared with the page's preset commands.
  std::lock_guard lock(json_file_lock(file));
  // The read happens under the same lock as the write. Otherwise two requests saving presets A and
  // B could both start from the same stored object, and the later write would drop the other's
  // preset.
  Json stored = read_json_file_safe(file, Json::object());
  // A file that holds something other than an object, such as an array, is treated as having no
  // presets.
  if (!stored.is_object()) stored = Json::object();
  if (type == "customPresets") return Json{{"ok", true}, {"presets", stored}};
  // This type replaces the whole file, so stored presets missing from the message are gone
  // afterwards; the single-preset path below merges into what was read.
  if (type == "saveCustomPresets") return write_presets(file, message["presets"]);
  const auto& name = message["name"].get_ref<const std::string&>();
  // With keepExisting a name already stored is reported as ok and its settings stay as they were,
  // so the caller can't tell this case from a save.
  if (message["keepExisting"] == Json(true) && stored.contains(name)) return Json{{"ok", true}};
  stored[name] = message["settings"];
  return write_presets(file, stored);
}

Json session_sync_reply(const Json& message) {
  std::string service = message["service"].get<std::string>();
  std::string cookies = message["cookies"].get<std::string>();
  std::optional<std::string> browser;
  if (message["browser"].is_string()) browser = message["browser"].get<std::string>();
  if (auto reason = browser_session_refusal_reason(service, cookies)) {
    // A refused session is a normal outcome, not an error: ok stays true and the extension learns
    // of it from stored and reason. Nothing is stored on this path.
    return Json{{"ok", true}, {"stored", false}, {"reason", *reason}, {"service", service}};
  }
  if (!store_browser_session(service, cookies, browser)) {
    return extension_error("SESSION_STORE_FAILED", "Could not store the browser session.");
  }
  // Read back after storing, so the reply reports what the metadata now says. Metadata that is not
  // an object, or lacks a key, gives null for that field.
  Json meta = browser_session_metadata(service, browser);
  auto field = [&](const char* key) { return meta.is_object() ? meta.value(key, Json()) : Json(); };
  return Json{{"ok", true}, {"service", service}, {"source", field("source")}, {"syncedAt", field("syncedAt")}};
}

std::optional<std::string> optional_text(const Json& v) {
  return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

// The callback may be unset, and calling an empty std::function would throw; an unset one and a
// report that is not ok both end in DIAGNOSTIC_FAILED.
Json diagnostic_reply(const ExtensionServices& services) {
  Json report = services.export_diagnostic ? services.export_diagnostic() : Json();
  if (report.is_object() && report.value("ok", false))
    return Json{{"ok", true}, {"name", report.value("name", Json())}};
  return extension_error("DIAGNOSTIC_FAILED", "Could not create the report.");
}

Json ping_reply(PageChannel& window) {
  bool ready = false;
  try {
    // The enqueue hook stands for the whole page being ready. The double negation makes the script
    // yield a plain boolean instead of a function, which has no JSON form.
    Json v = window.evaluate_js("!!window.veskEnqueue");
    ready = v.is_boolean() ? v.get<bool>() : !falsy_answer(v);
  } catch (const PageError&) {
    ready = false;  // no page yet: not ready for jobs
  }
  return Json{{"ok", true}, {"app", "Vesk"}, {"ready", ready}};
}

Json open_history_file_reply(PageChannel& window, const Json& message) {
  Json reply = call_hook(window, "veskOpenHistoryFile", {message["id"], message["mode"]});
  bool ok = reply.is_object() && reply.contains("ok") && !falsy_answer(reply["ok"]);
  // In folder mode, or when the hook reports a failure, its reply is final. Only a successful file
  // request goes on to open the returned path, and then the result of the opening is the reply.
  if (message["mode"] != Json("file") || !ok) return reply;
  return open_with_default_app(optional_text(reply.value("path", Json())), reply.value("alternates", Json()));
}

Json serve(PageChannel& window, const ExtensionServices& services, const Json& message) {
  const std::string type = message["type"].get<std::string>();
  if (type == "ping") return ping_reply(window);
  for (const auto& row : kBareHooks)
    if (type == row.type) return call_hook(window, row.hook, {});
  for (const auto& row : kObjectHooks)
    if (type == row.type) return call_hook(window, row.hook, {hook_argument(message, type)});
  if (type == "openHistoryFile") return open_history_file_reply(window, message);
  if (type == "showApp") {
    if (services.show_window) services.show_window();
    // The tab is optional: null or empty text leaves the page as it is. The script's answer is
    // ignored, so a page without veskShowTab still gives an ok reply.
    if (message["tab"].is_string() && !message["tab"].get_ref<const std::string&>().empty()) {
      window.evaluate_js(extension_hook_script("veskShowTab", {message["tab"]}));
    }
    return Json{{"ok", true}};
  }
  if (type == "customPresets" || type == "saveCustomPresets" || type == "saveCustomPreset") {
    return custom_preset_reply(message, type);
  }
  if (type == "sessionSync") return session_sync_reply(message);
  if (type == "probeGallery") return jobs::probe_gallery_count(message["url"], optional_text(message["cookies"]));
  if (type == "probePlaylist") return jobs::probe_playlist_count(message["url"], optional_text(message["cookies"]));
  if (type == "exportDiagnostic") return diagnostic_reply(services);
  // Every type the validator accepts today has a branch above. One added there but not here ends
  // in this throw and reaches the extension as APP_ERROR.
  throw std::logic_error("no handler for " + type);
}

}  // namespace

// The hook's name goes in as it is, so it must come from the code and not from a request. For
// "veskShowTab" and the argument "history" the result is: window.veskShowTab ?
// window.veskShowTab("history") : null.
std::string extension_hook_script(const std::string& hook, const std::vector<Json>& args) {
  std::string script = "window." + hook + " ? window." + hook + "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) script += ", ";
    script += to_page_json(args[i]);
  }
  return script + ") : null";
}

Json handle_extension_message(PageChannel& window, const ExtensionServices& services, const Json& request) {
  try {
    RuleResult checked = validate_extension_job(request);
    if (checked.failed()) return checked.error;
    try {
      // Works on the raw request, because the validated copy keeps only the members of its own
      // type. The optional call does nothing in a page that lacks the function.
      if (note_extension_build(request)) window.evaluate_js("window.veskExtensionOutdated?.()");
    } catch (...) {  // NOLINT(bugprone-empty-catch): the notice never changes the reply
    }
    // The validated value is served, not the request, so members the validator did not copy can't
    // reach a hook.
    return serve(window, services, checked.value);
  } catch (const std::exception& e) {
    app_log().error(std::string("Extension message handling failed: ") + e.what());
    return extension_error("APP_ERROR", e.what());
  }
}

}  // namespace vesk
