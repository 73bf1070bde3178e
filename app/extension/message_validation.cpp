/*
 * Checks extension requests and rebuilds them, so that later code sees only members it knows, in
 * the form it expects. validate_extension_job tests the shape and the type name, then
 * validate_by_type hands over to the check for that type. Each check returns a RuleResult of
 * {value, error}: the rebuilt message with a null error, or a null value with an error reply. The
 * first broken rule ends the check, and nothing is stored or sent from here.
 */
#include "app/extension/message_validation.h"

#include <algorithm>
#include <optional>

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sessions/sessions_index_reader.h"

namespace vesk {

namespace {

Json bad_request(const std::string& message) { return extension_error("BAD_REQUEST", message); }

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_text_among(const Json& value, const std::vector<std::string>& allowed) {
  return value.is_string() && contains(allowed, value.get_ref<const std::string&>());
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

bool is_integer(const Json& v) { return v.is_number_integer() || v.is_binary(); }

// An absent member and an explicit null look the same to callers, which lets one null test cover
// both. The result is a copy, so it doesn't depend on the request staying alive.
Json member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

// A short plain value kept as sent (codec names, containers, browser labels).
bool is_short_plain(const Json& v) {
  return v.is_string() && utf8_length(v.get_ref<const std::string&>()) <= kMediaSettingTextMax &&
         is_plain_value(v.get_ref<const std::string&>());
}

enum class SettingType { Text, Boolean, Integer };

// The settings the extension may change, each with the type its value must have. A name missing
// here is refused by validate_set_settings, so a new shared setting has to be added with its type
// before the extension can write it.
const std::vector<std::pair<std::string, SettingType>>& shared_setting_types() {
  using enum SettingType;
  static const std::vector<std::pair<std::string, SettingType>> types{{"defaultOutput", Text},
                                                                      {"defaultMode", Text},
                                                                      {"defaultContainer", Text},
                                                                      {"playlistDownloadMode", Text},
                                                                      {"minimizeToTray", Boolean},
                                                                      {"startWithWindows", Boolean},
                                                                      {"notifyOnQueueComplete", Boolean},
                                                                      {"autoDetectMediaType", Boolean},
                                                                      {"editingSafeCopy", Boolean},
                                                                      {"contextMenuRegistered", Boolean},
                                                                      {"extAudioOnlyPresetId", Text},
                                                                      {"extContextMenuEnabled", Boolean},
                                                                      {"extHistoryPingEnabled", Boolean},
                                                                      {"extPrefsAt", Integer}};
  return types;
}

RuleResult validate_open_history_file(const Json& req) {
  Json id = member(req, "id");
  // The limit applies to the id as sent, before the trimming below: 63 characters with a space on
  // either side count as 65 and are refused. The blank test comes first, so the trimmed id can't
  // end up empty.
  if (!id.is_string() || is_blank(id.get_ref<const std::string&>()) ||
      utf8_length(id.get_ref<const std::string&>()) > 64 || !is_plain_value(id.get_ref<const std::string&>())) {
    return {nullptr, bad_request("Malformed id.")};
  }
  // An absent mode means "folder". An explicit null is not absent: it is kept, fails the test on
  // the next line and is refused.
  Json mode = req.contains("mode") ? req["mode"] : Json("folder");
  if (!is_text_among(mode, {"file", "folder"})) return {nullptr, bad_request("Malformed mode.")};
  return {Json{{"type", "openHistoryFile"}, {"id", trim_unicode(id.get<std::string>())}, {"mode", mode}}, nullptr};
}

RuleResult validate_session_sync(const Json& req) {
  Json service = member(req, "service");
  // The service is matched without regard to case and goes on in lower case, so "Reddit" is looked
  // up and later stored as "reddit". A value that is not text gives an empty string here and is
  // refused by its own test below.
  std::string lowered = service.is_string() ? to_lower_full_unicode(service.get<std::string>()) : "";
  if (!service.is_string() || !is_session_sync_service(lowered)) {
    return {nullptr, bad_request("Unknown session service.")};
  }
  RuleResult cookies = validate_extension_cookies(member(req, "cookies"));
  if (cookies.failed()) return cookies;
  // The cookie check can succeed with a null value. The link probes pass that on as having no
  // cookies, but a session sync without any has nothing to store.
  if (cookies.value.is_null()) return {nullptr, bad_request("Empty session payload.")};
  Json browser = member(req, "browser");
  if (!browser.is_null() && !is_short_plain(browser)) return {nullptr, bad_request("Malformed browser.")};
  // browser is written even when it is null, because session_sync_reply reads the member without
  // asking whether it exists.
  return {Json{{"type", "sessionSync"}, {"service", lowered}, {"cookies", cookies.value}, {"browser", browser}},
          nullptr};
}

// Options the request leaves out, or sends as null, are left out of the result and not refused. A
// codecOptions request with just a container yields type and container; the dispatcher fills in
// null for the two codecs.
RuleResult validate_options(const Json& req, const std::string& type, const std::vector<const char*>& keys) {
  Json out{{"type", type}};
  for (const char* key : keys) {
    Json v = member(req, key);
    if (v.is_null()) continue;
    if (!is_short_plain(v)) return {nullptr, bad_request(std::string("Malformed ") + key + ".")};
    out[key] = v;
  }
  return {out, nullptr};
}

// Serves the three preset types, which share the kind that selects the preset file. The
// single-preset form is what remains after the first two have returned.
RuleResult validate_preset_messages(const Json& req, const std::string& type) {
  Json kind = member(req, "kind");
  if (!is_text_among(kind, {"va", "image"})) return {nullptr, bad_request("Malformed kind.")};
  if (type == "customPresets") return {Json{{"type", type}, {"kind", kind}}, nullptr};
  if (type == "saveCustomPresets") {
    Json presets = member(req, "presets");
    // The count is tested before the loop, so an oversized set is refused without checking its
    // presets one by one.
    if (!presets.is_object() || presets.size() > kCustomPresetCountMax) {
      return {nullptr, bad_request("Malformed presets.")};
    }
    Json out = Json::object();
    for (const auto& [name, settings] : presets.items()) {
      if (!valid_custom_preset_name(Json(name))) return {nullptr, bad_request("Malformed preset name.")};
      RuleResult one = validate_media_settings(settings);
      // One bad preset refuses the whole set, since the dispatcher replaces the file with it and a
      // partial set would lose the rest.
      if (one.failed()) return one;
      // Names are stored trimmed, so two accepted names that differ only in outer spaces share one
      // key and the later one's settings win.
      out[trim_unicode(name)] = std::move(one.value);
    }
    return {Json{{"type", type}, {"kind", kind}, {"presets", out}}, nullptr};
  }
  Json name = member(req, "name");
  if (!valid_custom_preset_name(name)) return {nullptr, bad_request("Malformed preset name.")};
  RuleResult settings = validate_media_settings(member(req, "settings"));
  if (settings.failed()) return settings;
  // Only the JSON value true turns this on; a missing member, null, 1 or the text "true" all mean
  // false, and the stored preset is then overwritten.
  bool keep = member(req, "keepExisting") == Json(true);
  return {Json{{"type", type},
               {"kind", kind},
               {"name", trim_unicode(name.get<std::string>())},
               {"settings", settings.value},
               {"keepExisting", keep}},
          nullptr};
}

RuleResult validate_set_settings(const Json& req) {
  Json patch = member(req, "patch");
  // An empty patch is refused instead of passing as a change that does nothing.
  if (!patch.is_object() || patch.empty()) return {nullptr, bad_request("Malformed patch.")};
  const auto& types = shared_setting_types();
  for (auto member = patch.begin(); member != patch.end(); ++member) {
    const std::string& name = member.key();
    const Json& value = member.value();
    auto it = std::find_if(types.begin(), types.end(), [&name](const auto& row) { return row.first == name; });
    // An unknown name refuses the whole patch, so settings are either all passed to the page or
    // none are.
    if (it == types.end()) return {nullptr, bad_request("Unknown setting: " + name)};
    // The JSON type must fit exactly, with no conversion: 1 or "true" is refused for a Boolean
    // setting, and "5" for the Integer one.
    bool typed = (it->second == SettingType::Text && value.is_string()) ||
                 (it->second == SettingType::Boolean && value.is_boolean()) ||
                 (it->second == SettingType::Integer && is_integer(value));
    // Text settings reach the command lines the page builds: the plain-value
    // rule holds for them as for every other plain value.
    if (!typed || (value.is_string() && !is_plain_value(value.get_ref<const std::string&>()))) {
      return {nullptr, bad_request("Malformed value for " + name + ".")};
    }
    if (value.is_string() && utf8_length(value.get_ref<const std::string&>()) > kSharedSettingTextMax) {
      return {nullptr, bad_request("Value too long for " + name + ".")};
    }
  }
  // The patch goes on as it was sent, which is sound because the loop has checked each of its
  // members; text values are not trimmed.
  return {Json{{"type", "setSettings"}, {"patch", patch}}, nullptr};
}

// Keeps the error reply short whatever the request sent as its type. A literal one character over
// the limit is cut to the limit and gets "...", so the text is at most the limit plus three
// characters.
std::string echoed_type(const Json& type) {
  std::string literal = python_literal(type);
  if (utf8_length(literal) <= kEchoedLiteralMax) return literal;
  return utf8_prefix(literal, kEchoedLiteralMax) + "...";
}

// The types with one member from a fixed set (modes, services, actions...).
std::optional<RuleResult> validate_choice_types(const Json& req, const std::string& type) {
  // An empty optional means that the type is not one of these, while a failed RuleResult means it
  // is but broke a rule. validate_by_type relies on the difference: it returns the second and goes
  // on after the first.
  if (type == "getModeSnapshot" || type == "saveModeSnapshot") {
    Json mode = member(req, "mode");
    if (!is_text_among(mode, extension_snapshot_modes())) return RuleResult{nullptr, bad_request("Malformed mode.")};
    if (type == "getModeSnapshot") return RuleResult{Json{{"type", type}, {"mode", mode}}, nullptr};
    RuleResult settings = validate_media_settings(member(req, "settings"));
    if (settings.failed()) return settings;
    return RuleResult{Json{{"type", type}, {"mode", mode}, {"settings", settings.value}}, nullptr};
  }
  if (type == "authConnect" || type == "authDisconnect" || type == "authVerify") {
    Json service = member(req, "service");
    const auto& services = extension_auth_services();
    // The key must match the table exactly, in lower case, unlike the service of a session sync.
    // The dispatcher looks up the login address by the same comparison, so a key accepted here has
    // an address there.
    bool known = service.is_string() && std::any_of(services.begin(), services.end(), [&](const auto& row) {
                   return row.first == service.get_ref<const std::string&>();
                 });
    if (!known) return RuleResult{nullptr, bad_request("Unknown service.")};
    return RuleResult{Json{{"type", type}, {"service", service}}, nullptr};
  }
  if (type == "setAutoDetectMediaType") {
    Json value = member(req, "value");
    if (!value.is_boolean()) return RuleResult{nullptr, bad_request("Malformed value.")};
    return RuleResult{Json{{"type", type}, {"value", value}}, nullptr};
  }
  if (type == "showApp") {
    Json tab = member(req, "tab");
    // "history" is the only tab that can be asked for. Without one the value stays null, and the
    // dispatcher shows the window without switching tabs.
    if (!tab.is_null() && tab != Json("history")) return RuleResult{nullptr, bad_request("Malformed tab.")};
    return RuleResult{Json{{"type", type}, {"tab", tab}}, nullptr};
  }
  if (type == "queueControl") {
    Json action = member(req, "action");
    if (!is_text_among(action, {"pause", "resume", "cancel", "start"})) {
      return RuleResult{nullptr, bad_request("Malformed queue action.")};
    }
    return RuleResult{Json{{"type", type}, {"action", action}}, nullptr};
  }
  return std::nullopt;
}

// probeGallery, probePlaylist and enqueue: the link check first.
RuleResult validate_link_types(const Json& req, const std::string& type) {
  RuleResult url = detail::check_extension_url(member(req, "url"));
  if (url.failed()) return url;
  // The trimmed link from the check is passed on, not the member of the request, so an enqueue
  // works with the same text that was tested.
  if (type == "enqueue") return detail::validate_enqueue_job(req, url.value.get<std::string>());
  RuleResult cookies = validate_extension_cookies(member(req, "cookies"));
  if (cookies.failed()) return cookies;
  return {Json{{"type", type}, {"url", url.value}, {"cookies", cookies.value}}, nullptr};
}

RuleResult validate_by_type(const Json& req, const std::string& type) {
  static const std::vector<std::string> bare{"ping",     "presets",          "mediaOptions", "history",
                                             "progress", "exportDiagnostic", "authStatus",   "getSettings"};
  if (contains(bare, type)) return {Json{{"type", type}}, nullptr};
  if (type == "openHistoryFile") return validate_open_history_file(req);
  if (type == "sessionSync") return validate_session_sync(req);
  if (type == "codecOptions") return validate_options(req, type, {"vCodec", "aCodec", "container"});
  if (type == "imageOptions") return validate_options(req, type, {"container"});
  if (type == "customPresets" || type == "saveCustomPresets" || type == "saveCustomPreset") {
    return validate_preset_messages(req, type);
  }
  if (type == "setSettings") return validate_set_settings(req);
  if (auto chosen = validate_choice_types(req, type)) return *chosen;
  // What gets this far is enqueue, probeGallery or probePlaylist, as each other listed type has
  // returned above. A type added to extension_message_types without a branch would also land here
  // and be judged by its url.
  return validate_link_types(req, type);
}

}  // namespace

// The gate for every request: validate_extension_job refuses a type missing from this list before
// its other members are read. A new type needs an entry here, a branch in validate_by_type and a
// handler in the dispatcher's serve.
const std::vector<std::string>& extension_message_types() {
  static const std::vector<std::string> types{"ping",
                                              "presets",
                                              "enqueue",
                                              "mediaOptions",
                                              "codecOptions",
                                              "imageOptions",
                                              "history",
                                              "progress",
                                              "openHistoryFile",
                                              "getModeSnapshot",
                                              "saveModeSnapshot",
                                              "setAutoDetectMediaType",
                                              "getSettings",
                                              "setSettings",
                                              "authStatus",
                                              "authConnect",
                                              "authDisconnect",
                                              "authVerify",
                                              "probeGallery",
                                              "probePlaylist",
                                              "sessionSync",
                                              "customPresets",
                                              "saveCustomPreset",
                                              "saveCustomPresets",
                                              "exportDiagnostic",
                                              "queueControl",
                                              "showApp"};
  return types;
}

// Service keys with their login pages. The keys decide which services the three auth requests
// accept, and the address is what the dispatcher gives to the page's veskAuthConnect hook. The
// extension can name a service but not send an address of its own.
const std::vector<std::pair<std::string, std::string>>& extension_auth_services() {
  static const std::vector<std::pair<std::string, std::string>> services{
      {"youtube", "https://accounts.google.com/ServiceLogin?service=youtube"},
      {"instagram", "https://www.instagram.com/accounts/login/"},
      {"twitter", "https://x.com/i/flow/login"},
      {"tiktok", "https://www.tiktok.com/login"},
      {"facebook", "https://www.facebook.com/login/"},
      {"reddit", "https://www.reddit.com/login/"},
      {"vimeo", "https://vimeo.com/log_in"},
      {"twitch", "https://www.twitch.tv/login"},
      {"patreon", "https://www.patreon.com/login"},
      {"bilibili", "https://passport.bilibili.com/login"},
      {"dailymotion", "https://www.dailymotion.com/signin"},
      {"soundcloud", "https://soundcloud.com/signin"}};
  return services;
}

RuleResult validate_extension_job(const Json& request) {
  if (!request.is_object()) return {nullptr, bad_request("Expected a JSON object.")};
  Json type = member(request, "type");
  if (!is_text_among(type, extension_message_types())) {
    // The type is echoed in the reply, shortened by echoed_type, because it may be any JSON value,
    // even a large object.
    return {nullptr, bad_request("Unknown message type: " + echoed_type(type))};
  }
  return validate_by_type(request, type.get<std::string>());
}

namespace detail {

// Returns the trimmed link, or an INVALID_URL error in place of the BAD_REQUEST used for other
// members. Trimming comes before the length test, so outer spaces don't count against the limit.
RuleResult check_extension_url(const Json& url) {
  auto invalid = [](const char* message) { return RuleResult{nullptr, extension_error("INVALID_URL", message)}; };
  if (!url.is_string() || is_blank(url.get_ref<const std::string&>())) return invalid("Missing url.");
  std::string link = trim_unicode(url.get_ref<const std::string&>());
  if (utf8_length(link) > kExtensionMaxUrlLen) return invalid("URL is too long.");
  for (std::size_t i = 0; i < link.size();) {
    char32_t cp = 0;
    std::size_t n = decode_utf8(link, i, cp);
    // Steps at least one byte, so the loop still ends when the decoder reads nothing from a
    // malformed sequence.
    i += n ? n : 1;
    if (cp == '"' || cp < 0x20 || cp == 0x7f || is_unicode_space(cp)) {
      return invalid("URL contains a quote, whitespace or control character.");
    }
  }
  std::string head = to_lower_ascii(link.substr(0, 8));
  if (!starts_with(head, "http://") && !starts_with(head, "https://")) {
    return invalid("Only http:// and https:// URLs are accepted.");
  }
  return {link, nullptr};
}

}  // namespace detail

}  // namespace vesk
