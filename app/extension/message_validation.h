#pragma once
// The one gate of every request from the browser extension: the request is
// rebuilt member by member by the rules of its type, or refused with an
// error record {"ok": false, "code", "message"}. Members a type does not
// name never pass; the first failing rule decides. Pure, any thread.
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/extension/extension_rules.h"

namespace vesk {

inline constexpr std::size_t kExtensionMaxUrlLen = 2048;
inline constexpr std::size_t kCustomPresetCountMax = 500;
inline constexpr std::size_t kSharedSettingTextMax = 4096;
inline constexpr std::size_t kEnqueueTitleMax = 300;
inline constexpr std::size_t kPresetIdMax = 64;
// The longest echo of a refused type in "Unknown message type: ...".
inline constexpr std::size_t kEchoedLiteralMax = 200;

const std::vector<std::string>& extension_message_types();
// The services the extension may sign in to, with their sign-in pages.
const std::vector<std::pair<std::string, std::string>>& extension_auth_services();

// value: the validated message (its first key "type"), or error.
RuleResult validate_extension_job(const Json& request);

// The value written as a Python literal ('text', None, True, [1, 2], ...),
// the form of the echo in "Unknown message type: ...".
std::string python_literal(const Json& value);

namespace detail {
// The link check of the three link types (code INVALID_URL).
RuleResult check_extension_url(const Json& url);
// The members of an "enqueue" request after its link check.
RuleResult validate_enqueue_job(const Json& request, std::string url);
}  // namespace detail

}  // namespace vesk
