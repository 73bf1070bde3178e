#pragma once
// One masking of credentials for every text that leaves a run: the log, the
// job log, the recorded command lines, stored history entries and crash or
// diagnostic reports. It knows every spelling the download tools accept for
// a credential (short and long options, abbreviated long options, values
// after "=" or as the next word, short options with the value attached,
// gallery-dl settings), curl's and wget's, and link credentials
// ("scheme://user:password@host"). A command text is read as the job runner
// splits it (app/core/command_words.h) and as a shell would (single quotes
// grouping too), and argument lists written as JSON or script lists are read
// as argument lists.
#include <span>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::string_view kMaskedValue = "***";

// The download tools' long options whose value is a credential, a browser
// profile holding one, or a command that prints one ("--netrc-cmd").
std::span<const std::string_view> credential_long_options();

// How an argument token carries a credential.
enum class CredentialToken {
  None,      // no credential option
  NextWord,  // the option alone: the next argument is the secret
  Inline,    // the option with its value in the same token ("--password=x", "-px")
};

// What `token` is. Long options are also recognised by an unambiguous
// abbreviation ("--passw"); short options with an attached value only when
// `short_attached` (true for the download tools, whose options these are).
CredentialToken credential_token(std::string_view token, bool short_attached = true);

// The length of the option part of an Inline token (through the "=" or the
// short option's letter), so that callers can keep it and mask the rest.
std::size_t credential_option_length(std::string_view token);

// gallery-dl's "-o" and "--option", whose next argument is a setting "key=value".
bool is_setting_option(std::string_view word);
// The setting "key=value" (quoted with either quote, or not) with its value
// masked when the key names a secret ("extractor.password",
// "extractor.*.api-key", "token"); else unchanged.
std::string mask_secret_setting(std::string_view setting);

// "scheme://user:password@" becomes "scheme://user:***@" throughout `text`.
std::string mask_link_credentials(std::string_view text);

// Every credential in free text (a command line, a log line, a report)
// replaced by "***": values of credential options (short forms only in a
// text that names a download tool, or curl for its own), in commands and in
// JSON or script lists of arguments, secret settings of gallery-dl's "-o
// key=value", assignments and members whose name speaks of a password,
// secret, token, credential or key ("password: x", "SUPABASE_KEY=x",
// {"token": "x"}), Cookie, Authorization and API key header values, and link
// passwords.
std::string mask_secrets(std::string_view text);

// The same on every text inside a JSON value (keys are kept), and an array
// of texts is read as an argument list too (["yt-dlp", "--password", "x"]).
Json mask_secrets_in_json(const Json& value);

}  // namespace vesk
