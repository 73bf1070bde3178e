#include "app/core/secret_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "app/core/command_words.h"
#include "app/core/regex.h"
#include "app/core/text.h"

namespace vesk {
namespace {

// Long options of yt-dlp and gallery-dl whose value is a credential, a
// browser profile holding one, or a command that prints one.
constexpr std::array<std::string_view, 9> kCredentialLongOptions = {"--username",
                                                                    "--password",
                                                                    "--twofactor",
                                                                    "--video-password",
                                                                    "--ap-username",
                                                                    "--ap-password",
                                                                    "--client-certificate-password",
                                                                    "--cookies-from-browser",
                                                                    "--netrc-cmd"};
// Their short forms ("-u", "-p", "-2").
constexpr std::string_view kCredentialShortOptions = "up2";
// The shortest abbreviation taken for a long option ("--pa"); shorter ones
// are ambiguous for the tools as well.
constexpr std::size_t kMinAbbreviation = 4;
// Options that are not credentials although they abbreviate one.
constexpr std::array<std::string_view, 2> kNotCredentials = {"--cookies", "--netrc"};
// Credential options of other programs a log or a report may quote (curl,
// wget), taken only as written.
constexpr std::array<std::string_view, 7> kOtherCredentialOptions = {
    "--proxy-user", "--oauth2-bearer", "--http-user",     "--http-password",
    "--ftp-user",   "--ftp-password",  "--proxy-password"};
// curl's short credential options: "-u user:password", "-U" for the proxy,
// "-E certificate:password".
constexpr std::string_view kCurlShortOptions = "uUE";
// gallery-dl's option that sets any configuration value ("-o key=value").
constexpr std::array<std::string_view, 2> kSettingOptions = {"-o", "--option"};

bool names_download_tool(std::string_view text) {
  std::string lower = to_lower_ascii(text);
  return lower.find("yt-dlp") != std::string::npos || lower.find("youtube-dl") != std::string::npos ||
         lower.find("gallery-dl") != std::string::npos || lower.find("yt_dlp") != std::string::npos;
}

bool names_curl(std::string_view text) {
  static const Regex curl("(?<![\\w.-])curl(?![\\w-])", Regex::kIgnoreCase);
  return curl.contains(text);
}

bool is_credential_long_name(std::string_view name) {
  for (std::string_view kept : kNotCredentials)
    if (name == kept) return false;
  for (std::string_view option : kCredentialLongOptions) {
    if (name == option) return true;
    if (name.size() >= kMinAbbreviation && option.starts_with(name)) return true;
  }
  return false;
}

// Where the value of a setting "key=value" begins when its key names a
// secret; nothing otherwise.
std::optional<std::size_t> secret_setting_value(std::string_view setting) {
  static const Regex secret_key("passw|token|secret|api[-_]?key|cookie|session|credential|auth|username",
                                Regex::kIgnoreCase);
  std::size_t eq = setting.find('=');
  if (eq == std::string_view::npos || !secret_key.contains(setting.substr(0, eq))) return std::nullopt;
  return eq + 1;
}

// Which tools' short options a text means.
struct ShortOptions {
  bool download_tool = false;
  bool curl = false;
};

// A credential in an argument list: the word's index and where its secret
// begins in the word's value (0: the whole word).
struct ArgumentSecret {
  std::size_t word;
  std::size_t from;
};

// What one option word says of the secret: it is the next word, or it
// starts at this index of the word itself.
struct OptionSecret {
  bool next_word = false;
  std::optional<std::size_t> inline_from;
};

OptionSecret option_secret(std::string_view word, const ShortOptions& shorts) {
  if (word.starts_with("--option=")) {
    std::optional<std::size_t> value = secret_setting_value(word.substr(9));
    return {false, value ? std::optional(*value + 9) : std::nullopt};
  }
  if (word.size() > 2 && word.starts_with("-o") && word[2] != '-') {
    std::optional<std::size_t> value = secret_setting_value(word.substr(2));
    return {false, value ? std::optional(*value + 2) : std::nullopt};
  }
  for (std::string_view option : kOtherCredentialOptions) {
    if (word == option) return {true, std::nullopt};
    if (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=')
      return {false, option.size() + 1};
  }
  if (shorts.curl && word.size() >= 2 && word[0] == '-' && kCurlShortOptions.find(word[1]) != std::string_view::npos)
    return word.size() == 2 ? OptionSecret{true, std::nullopt} : OptionSecret{false, 2};
  CredentialToken kind = credential_token(word, shorts.download_tool);
  if (kind == CredentialToken::Inline) return {false, credential_option_length(word)};
  // A lone short option is a credential only where the tool's options are meant.
  bool lone_short = word.size() == 2 && word[0] == '-';
  return {kind == CredentialToken::NextWord && (shorts.download_tool || !lone_short), std::nullopt};
}

// The credentials of an argument list, read as the tools read theirs.
std::vector<ArgumentSecret> argument_secrets(const std::vector<std::string_view>& words, const ShortOptions& shorts) {
  std::vector<ArgumentSecret> secrets;
  bool secret_next = false;
  bool setting_next = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (std::exchange(secret_next, false)) {
      secrets.push_back({i, 0});
    } else if (std::exchange(setting_next, false)) {
      if (std::optional<std::size_t> value = secret_setting_value(word); value && *value < word.size())
        secrets.push_back({i, *value});
    } else if (is_setting_option(word)) {
      setting_next = true;
    } else {
      OptionSecret secret = option_secret(word, shorts);
      if (secret.inline_from && *secret.inline_from < word.size()) secrets.push_back({i, *secret.inline_from});
      secret_next = secret.next_word;
    }
  }
  return secrets;
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// The part of `text` a secret of `word` covers: the whole word, quotes
// included, or its value from an index on. A tail keeps a closing quote
// opened before it, and takes in the rest of the word when it holds a quote
// itself, so that no piece of the secret and no stray quote is left.
Span secret_span(std::string_view text, const CommandWord& word, std::size_t from) {
  if (from == 0) return {word.begin, word.end};
  std::size_t begin = word.from[from - 1] + 1;
  std::size_t end = word.from.back() + 1;
  std::string_view part = text.substr(begin, end - begin);
  if (part.find_first_of("\"'") != std::string_view::npos) end = word.end;
  return {begin, end};
}

std::vector<Span> secret_spans(std::string_view text, const std::vector<CommandWord>& words,
                               const ShortOptions& shorts) {
  std::vector<std::string_view> values;
  values.reserve(words.size());
  for (const CommandWord& word : words) values.emplace_back(word.value);
  std::vector<Span> spans;
  for (const ArgumentSecret& secret : argument_secrets(values, shorts))
    spans.push_back(secret_span(text, words[secret.word], secret.from));
  return spans;
}

// Adds to `out` the parts of `spans` (in order, none overlapping) that lie
// in `to`; `next` keeps the place for the next window, which comes after.
bool clip_into(const std::vector<Span>& spans, std::size_t& next, Span to, std::vector<Span>& out) {
  while (next < spans.size() && spans[next].end <= to.begin) ++next;
  bool any = false;
  for (std::size_t k = next; k < spans.size() && spans[k].begin < to.end; ++k) {
    Span c{std::max(spans[k].begin, to.begin), std::min(spans[k].end, to.end)};
    if (c.begin < c.end) {
      out.push_back(c);
      any = true;
    }
  }
  return any;
}

// `text` with each span (overlapping ones merged) replaced by "***".
std::string masked(std::string_view text, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < spans.size();) {
    Span merged = spans[i];
    for (++i; i < spans.size() && spans[i].begin <= merged.end; ++i) merged.end = std::max(merged.end, spans[i].end);
    if (merged.begin < at) merged.begin = at;
    out.append(text.substr(at, merged.begin - at));
    out += kMaskedValue;
    at = std::max(at, merged.end);
  }
  out.append(text.substr(at));
  return out;
}

bool overlaps(const Span& a, const Span& b) { return a.begin < b.end && b.begin < a.end; }

// The credential option values of a command-like text, read both as the job
// runner splits it (only double quotes group) and as a shell would (single
// quotes too). Within each word of the shell's reading, its own secrets are
// taken when it finds any; else the runner's.
std::vector<Span> option_value_spans(std::string_view text, const ShortOptions& shorts) {
  CommandWords runner = split_command_words(text, CommandQuotes::Double);
  CommandWords shell = split_command_words(text, CommandQuotes::DoubleAndSingle);
  std::vector<Span> by_runner = secret_spans(text, runner.words, shorts);
  std::vector<Span> by_shell = secret_spans(text, shell.words, shorts);
  std::vector<Span> spans;
  std::size_t next_shell = 0;
  std::size_t next_runner = 0;
  for (const CommandWord& word : shell.words) {
    Span window{word.begin, word.end};
    if (!clip_into(by_shell, next_shell, window, spans)) clip_into(by_runner, next_runner, window, spans);
  }
  return spans;
}

// The words of a quoted element of a list literal ("..." or '...'), its
// escapes read, positioned inside its quotes.
CommandWord list_element(std::string_view text, std::size_t open, std::size_t close) {
  CommandWord word;
  word.begin = open + 1;
  word.end = close;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (text[i] == '\\' && i + 1 < close) ++i;
    word.value += text[i];
    word.from.push_back(i);
  }
  return word;
}

// Argument lists written as JSON or as a script's list of texts
// (["yt-dlp", "--password", "x"], ['-p', 'x']): their elements are read as
// one argument list, and the secrets among them taken inside their quotes.
// `lists` gets where the lists stand.
std::vector<Span> list_literal_spans(std::string_view text, const ShortOptions& shorts, std::vector<Span>& lists) {
  static const Regex list(
      R"(\[\s*+(?:"(?:[^"\\\r\n]|\\.)*+"|'(?:[^'\\\r\n]|\\.)*+')(?>\s*+,\s*+(?:"(?:[^"\\\r\n]|\\.)*+"|'(?:[^'\\\r\n]|\\.)*+'))*+\s*+,?\s*+\])");
  static const Regex element(R"("(?:[^"\\\r\n]|\\.)*+"|'(?:[^'\\\r\n]|\\.)*+')");
  std::vector<Span> spans;
  if (text.find('[') == std::string_view::npos) return spans;
  for (const RegexMatch& m : list.find_all(text)) {
    lists.push_back({m.start(), m.end()});
    std::vector<CommandWord> words;
    for (const RegexMatch& e : element.find_all(m.view()))
      words.push_back(list_element(text, m.start() + e.start(), m.start() + e.end() - 1));
    std::vector<Span> found = secret_spans(text, words, shorts);
    spans.insert(spans.end(), found.begin(), found.end());
  }
  return spans;
}

// The credentials of arguments, in commands and in lists of them.
std::string mask_arguments(std::string_view text) {
  ShortOptions shorts{names_download_tool(text), names_curl(text)};
  std::vector<Span> lists;
  std::vector<Span> spans = list_literal_spans(text, shorts, lists);
  for (const Span& span : option_value_spans(text, shorts))
    if (std::none_of(lists.begin(), lists.end(), [&](const Span& l) { return overlaps(span, l); }))
      spans.push_back(span);
  return spans.empty() ? std::string(text) : masked(text, std::move(spans));
}

// Whether the name of an assignment speaks of a secret: a password,
// secret, token, credential or API key in it, or a key at its end
// ("SUPABASE_KEY", "api.key", "key").
bool names_assigned_secret(std::string_view name) {
  static const Regex secret("passw|secret|token|credential|api[-_]?key|(?:^|[_.-])key$", Regex::kIgnoreCase);
  return secret.contains(name);
}

// Whether the key of a member speaks of a secret.
bool names_member_secret(std::string_view key) {
  static const Regex secret("cookie|token|passw|secret|credential|session|auth|api.?key", Regex::kIgnoreCase);
  return secret.contains(key);
}

// Free-text assignments of a secret: "password: x", "PASSWORD=x",
// "SUPABASE_KEY=x", "api_key = 'x y'". The name stays; a quoted value keeps
// its quotes. (Names are taken whole and checked apart: no pattern here
// backtracks over a long word.)
std::string mask_assignments(std::string_view text) {
  static const Regex assignment(
      R"((?<![\w.-])([\w.-]++)(=|[ \t]+=[ \t]+|[ \t]*+:[ \t]*+)("(?:[^"\\\r\n]|\\.)*+"|'(?:[^'\\\r\n]|\\.)*+'|[^\s"',;&)}\]]++))");
  if (text.find_first_of("=:") == std::string_view::npos) return std::string(text);
  return assignment.replace(text, [](const RegexMatch& m) {
    if (!names_assigned_secret(m.view(1))) return m.str();
    std::string_view value = m.view(3);
    std::string quote = value.front() == '"' || value.front() == '\'' ? std::string(1, value.front()) : "";
    return m.str(1) + m.str(2) + quote + std::string(kMaskedValue) + quote;
  });
}

// A member of a JSON text or a script's map whose key names a secret
// ({"password": "x"}, {'token': 'x'}), also escaped inside another JSON
// text: its value becomes "***" between its quotes.
std::string mask_members(std::string_view text) {
  static const Regex member(R"re((["'])([^"'\\\r\n]++)\1(\s*+:\s*+)(["'])(?:(?!\4)[^\\\r\n]|\\.)*+\4)re");
  static const Regex escaped_member(R"re((\\"([^"\\\r\n]++)\\"\s*+:\s*+\\")(?:[^"\\\r\n]|\\[^"])*+\\")re");
  if (text.find(':') == std::string_view::npos) return std::string(text);
  std::string out = member.replace(text, [](const RegexMatch& m) {
    if (!names_member_secret(m.view(2))) return m.str();
    return m.str(1) + m.str(2) + m.str(1) + m.str(3) + m.str(4) + std::string(kMaskedValue) + m.str(4);
  });
  return escaped_member.replace(out, [](const RegexMatch& m) {
    return names_member_secret(m.view(2)) ? m.str(1) + std::string(kMaskedValue) + "\\\"" : m.str();
  });
}

// Removes the value of every header that carries a credential (Cookie,
// Authorization, an API key or token): what follows "Name:" up to the next
// quote or the end of the line.
std::string mask_header_values(std::string_view text) {
  static const Regex header(
      "((?:cookie|(?:proxy-)?authorization|(?:x-)?api-key|x-auth-token|x-access-token|x-csrf-token)\\s*:\\s*)"
      "[^\"'\\r\\n]+",
      Regex::kIgnoreCase);
  return header.replace(text, [](const RegexMatch& m) { return m.str(1) + std::string(kMaskedValue); });
}

}  // namespace

std::span<const std::string_view> credential_long_options() { return kCredentialLongOptions; }

bool is_setting_option(std::string_view word) {
  return std::find(kSettingOptions.begin(), kSettingOptions.end(), word) != kSettingOptions.end();
}

std::string mask_secret_setting(std::string_view setting) {
  std::optional<std::size_t> value = secret_setting_value(setting);
  if (!value) return std::string(setting);
  std::string out(setting.substr(0, *value));
  std::string_view rest = setting.substr(*value);
  bool opens = !rest.empty() && (rest.front() == '"' || rest.front() == '\'');
  if (opens) out += rest.front();
  out += kMaskedValue;
  bool closes = rest.size() > (opens ? 1 : 0) && (rest.back() == '"' || rest.back() == '\'');
  if (closes) out += rest.back();
  return out;
}

CredentialToken credential_token(std::string_view token, bool short_attached) {
  if (token.starts_with("--")) {
    std::size_t eq = token.find('=');
    std::string_view name = token.substr(0, eq);
    if (!is_credential_long_name(name)) return CredentialToken::None;
    return eq == std::string_view::npos ? CredentialToken::NextWord : CredentialToken::Inline;
  }
  if (token.size() >= 2 && token[0] == '-' && kCredentialShortOptions.find(token[1]) != std::string_view::npos) {
    if (token.size() == 2) return CredentialToken::NextWord;
    return short_attached ? CredentialToken::Inline : CredentialToken::None;
  }
  return CredentialToken::None;
}

std::size_t credential_option_length(std::string_view token) {
  if (token.starts_with("--")) {
    std::size_t eq = token.find('=');
    return eq == std::string_view::npos ? token.size() : eq + 1;
  }
  return std::min<std::size_t>(2, token.size());
}

std::string mask_link_credentials(std::string_view text) {
  static const Regex link("([A-Za-z][A-Za-z0-9+.\\-]*://[^/\\s:@\"'<>]*:)[^/\\s@\"'<>]+@");
  return link.replace(text, "$1***@");
}

std::string mask_secrets(std::string_view text) {
  if (text.empty()) return {};
  std::string out = mask_arguments(text);
  out = mask_assignments(mask_members(out));
  return mask_link_credentials(mask_header_values(out));
}

Json mask_secrets_in_json(const Json& value) {
  if (value.is_string()) return mask_secrets(value.get_ref<const std::string&>());
  if (value.is_array()) {
    // An array of texts may be an argument list: its secrets go first.
    std::vector<std::string_view> words;
    std::string all;
    for (const Json& item : value) {
      words.emplace_back(item.is_string() ? std::string_view(item.get_ref<const std::string&>()) : std::string_view());
      all.append(words.back()).push_back(' ');
    }
    Json out = Json::array();
    for (const Json& item : value) out.push_back(mask_secrets_in_json(item));
    for (const ArgumentSecret& secret : argument_secrets(words, {names_download_tool(all), names_curl(all)}))
      out[secret.word] = std::string(words[secret.word].substr(0, secret.from)) + std::string(kMaskedValue);
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = mask_secrets_in_json(it.value());
    return out;
  }
  return value;
}

}  // namespace vesk
