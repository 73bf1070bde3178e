#pragma once
// Texts quoted the way the application's log lines and messages show them:
// a text between single quotes (double quotes when it holds a single quote
// and no double quote), with backslashes, the quote and control characters
// escaped; a list as ['a', 'b'].
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

std::string quoted_literal(std::string_view text);
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace vesk
