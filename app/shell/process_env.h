#pragma once
// The process environment as a map that start-up rules read and change, so
// the same rule runs on the real environment and on a test's map. A name is
// "held" when present with any value, the empty text included.
#include <map>
#include <optional>
#include <string>

namespace vesk {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value, or nothing when the name is absent.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  virtual void set(const std::string& name, const std::string& value) = 0;

  bool holds(const std::string& name) const { return get(name).has_value(); }
  bool has_value(const std::string& name) const {
    auto v = get(name);
    return v && !v->empty();
  }
};

// The real environment of this process (getenv/setenv). Changes are made on
// the main thread before any other thread exists; set() throws
// std::logic_error when another thread runs.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override;
};

Environment& process_environment();

// A plain map (tests, dry runs).
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars(std::move(vars)) {}
  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, const std::string& value) override { vars[name] = value; }

  std::map<std::string, std::string> vars;
};

}  // namespace vesk
