#include "app/core/secret_mask.h"

#include <algorithm>
#include <array>
#include <cctype>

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
// gallery-dl's option that sets any configuration value ("-o key=value").
constexpr std::array<std::string_view, 2> kSettingOptions = {"-o", "--option"};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool names_download_tool(std::string_view text) {
  std::string lower = to_lower_ascii(text);
  return lower.find("yt-dlp") != std::string::npos || lower.find("youtube-dl") != std::string::npos ||
         lower.find("gallery-dl") != std::string::npos || lower.find("yt_dlp") != std::string::npos;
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

// End of a word starting at `i`: the first white space outside double
// quotes that no backslash escapes.
std::size_t word_end(std::string_view s, std::size_t i) {
  bool quoted = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 < s.size()) ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && is_space(c)) {
      break;
    }
  }
  return i;
}

// The setting inside a word that holds the option as well ("-okey=v",
// "--option=key=v"), masked; the word as it is otherwise.
std::string masked_inline_setting(std::string_view word) {
  if (word.starts_with("--option=")) return std::string("--option=") + mask_secret_setting(word.substr(9));
  if (word.size() > 2 && word.starts_with("-o") && word[2] != '-') return "-o" + mask_secret_setting(word.substr(2));
  return std::string(word);
}

// Masks credential option values in a command-like text, word by word.
std::string mask_option_values(std::string_view text) {
  bool short_forms = names_download_tool(text);
  std::string out;
  std::size_t i = 0;
  bool mask_next = false;
  bool setting_next = false;
  while (i < text.size()) {
    if (is_space(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = word_end(text, i);
    std::string_view word = text.substr(i, end - i);
    if (mask_next) {
      out += kMaskedValue;
      mask_next = false;
    } else if (setting_next) {
      out += mask_secret_setting(word);
      setting_next = false;
    } else if (is_setting_option(word)) {
      out.append(word);
      setting_next = true;
    } else if (word.starts_with("-o") || word.starts_with("--option=")) {
      out += masked_inline_setting(word);
    } else {
      CredentialToken kind = credential_token(word, short_forms);
      std::size_t keep = credential_option_length(word);
      if (kind == CredentialToken::Inline && keep < word.size()) {
        out.append(word.substr(0, keep));
        out += kMaskedValue;
      } else {
        // A lone short option is masked only where the tool's options are meant.
        bool lone_short = word.size() == 2 && word[0] == '-';
        mask_next = kind == CredentialToken::NextWord && (short_forms || !lone_short);
        out.append(word);
      }
    }
    i = end;
  }
  return out;
}

// Removes the value of every header that carries a credential (Cookie,
// Authorization, an API key or token): what follows
// "Name:" up to the next double quote or the end of the line.
std::string mask_header_values(std::string_view text) {
  static const Regex header(
      "((?:cookie|(?:proxy-)?authorization|(?:x-)?api-key|x-auth-token|x-access-token|x-csrf-token)\\s*:\\s*)"
      "[^\"\\r\\n]+",
      Regex::kIgnoreCase);
  return header.replace(text, [](const RegexMatch& m) { return m.str(1) + std::string(kMaskedValue); });
}

}  // namespace

std::span<const std::string_view> credential_long_options() { return kCredentialLongOptions; }

bool is_setting_option(std::string_view word) {
  return std::find(kSettingOptions.begin(), kSettingOptions.end(), word) != kSettingOptions.end();
}

std::string mask_secret_setting(std::string_view setting) {
  static const Regex secret(
      R"(^("?[\w.\-]*(?:passw|token|secret|api[-_]?key|cookie|session|credential|auth|username)[\w.\-]*=)("?)[^"]*("?)$)",
      Regex::kIgnoreCase);
  return secret.replace(setting, "$1$2***$3");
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
  return mask_link_credentials(mask_header_values(mask_option_values(text)));
}

Json mask_secrets_in_json(const Json& value) {
  if (value.is_string()) return mask_secrets(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(mask_secrets_in_json(item));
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
