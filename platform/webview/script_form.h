#pragma once
// Whether a script handed to evaluate_js is one expression. A page whose
// security policy forbids eval still runs an expression inside a wrapper
// that reports its value and its throw; statements run as they are. The
// scan is textual (strings, template literals, comments and regular
// expression literals skipped), so that no script is sent to the page only
// to fail compiling there, which the page would report as an error.
#include <string_view>

namespace vesk::webview {

// True when `script`, without its trailing ";" and blanks, has no ";" outside
// brackets, strings and comments, does not begin with a statement keyword or
// a block, and is not empty.
bool is_one_expression(std::string_view script);

// `script` without its trailing ";" and blanks.
std::string_view without_trailing_semicolons(std::string_view script);

}  // namespace vesk::webview
