#include "app/core/json_parse.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/core/json_forms.h"

namespace vesk {
namespace {

// Builds an ordered document like nlohmann's own DOM parser, except that an
// integer too large for 64 bits keeps its digits instead of becoming a double.
// (bugprone-exception-escape is a false positive on the implicit default
// constructor: the null Json it makes goes through nlohmann's value
// constructor, whose throwing branches are for other types.)
// NOLINTNEXTLINE(bugprone-exception-escape)
class ExactDomBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::optional<Json::parse_error> error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t& text) override {
    if (text.find_first_of(".eE") == string_t::npos) return put(big_integer(text));
    return put(v);
  }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    // A repeated member is overwritten in place: the last value counts.
    pending_ = &(*stack_.back())[k];
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // A number too large for a double comes as out_of_range: reported as a parse error all the same.
    if (const auto* parse_failure = dynamic_cast<const Json::parse_error*>(&e)) error.emplace(*parse_failure);
    else error.emplace(Json::parse_error::create(e.id, position, e.what(), nullptr));
    return false;
  }

 private:
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    stack_.push_back(place(std::move(container)));
    return true;
  }

  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
};

}  // namespace

Json parse_json_exact(std::string_view text) {
  // No JSON document holds a raw NUL byte (not even inside a string), and the
  // parser would stop at it as if the input ended there.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw Json::parse_error::create(101, nul + 1, "syntax error - invalid NUL byte in the document", nullptr);
  }
  ExactDomBuilder builder;
  if (!Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true)) {
    if (builder.error) throw *builder.error;
    throw Json::parse_error::create(101, 0, "syntax error - unreadable document", nullptr);
  }
  return std::move(builder.root);
}

}  // namespace vesk
