/*
 * Keeps registry keys in an ordered map from full path to named values, so code written against
 * UserRegistry can run without the system's hive. Writes go through create_key, which also stores
 * the ancestor paths; subkey and delete_key rely on those stored paths to find children by prefix.
 * Tests steer failures through public fields: writes_fail turns writes into OsError, and refused
 * makes chosen deletions answer false.
 */
#pragma once
// An in-memory current-user hive: keys by full path, values as text or number,
// with keys the "system" refuses to delete and a switch that makes every
// write fail.
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/windows/com_call.h"
#include "platform/windows/user_registry.h"

namespace vesk::windows {

class FakeRegistry : public UserRegistry {
 public:
  using Value = std::variant<std::string, std::uint32_t>;

  void create_key(std::string_view key) override {
    if (writes_fail) throw OsError("cannot create " + std::string(key) + ": error 5");
    // Stores a key for each prefix that ends before a backslash: A\B\C gives A and A\B here, and
    // A\B\C after the loop. operator[] leaves the values of an existing key alone.
    for (std::size_t at = key.find('\\'); at != std::string_view::npos; at = key.find('\\', at + 1)) {
      keys[std::string(key.substr(0, at))];
    }
    keys[std::string(key)];
  }
  void set_text(std::string_view key, std::string_view name, std::string_view value) override {
    create_key(key);
    keys[std::string(key)][std::string(name)] = std::string(value);
  }
  void set_number(std::string_view key, std::string_view name, std::uint32_t value) {
    create_key(key);
    keys[std::string(key)][std::string(name)] = value;
  }
  bool delete_value(std::string_view key, std::string_view name) override {
    auto found = keys.find(key);
    // A missing value answers false before writes_fail is looked at, so only a deletion that would
    // change something throws.
    if (found == keys.end() || found->second.count(std::string(name)) == 0) return false;
    if (writes_fail) throw OsError("cannot delete " + std::string(name) + ": error 5");
    found->second.erase(std::string(name));
    return true;
  }
  std::optional<std::string> read_text(std::string_view key, std::string_view name) const override {
    const Value* value = find(key, name);
    // A value of the other type reads as absent; nothing is converted.
    if (value == nullptr || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(*value);
  }
  std::optional<std::uint32_t> read_number(std::string_view key, std::string_view name) const override {
    const Value* value = find(key, name);
    if (value == nullptr || !std::holds_alternative<std::uint32_t>(*value)) return std::nullopt;
    return std::get<std::uint32_t>(*value);
  }
  bool key_exists(std::string_view key) const override { return keys.count(key) != 0; }
  std::optional<std::string> subkey(std::string_view key, std::uint32_t index) const override {
    // The list is rebuilt on each call, so deleting a child moves the later ones down by one
    // index.
    std::vector<std::string> names = children(key);
    if (index >= names.size()) return std::nullopt;
    return names[index];
  }
  bool delete_key(std::string_view key) override {
    deletions.emplace_back(key);
    // A key with children stays, as with the system's own call, so a tree has to go from the
    // deepest key up.
    if (refused.count(std::string(key)) != 0 || !children(key).empty()) return false;
    return keys.erase(std::string(key)) != 0;
  }

  // std::less<> lets find and count take a string_view without building a string.
  std::map<std::string, std::map<std::string, Value>, std::less<>> keys;
  std::set<std::string> refused;       // keys whose deletion the system refuses
  std::vector<std::string> deletions;  // every delete_key asked, in order
  bool writes_fail = false;

 private:
  const Value* find(std::string_view key, std::string_view name) const {
    auto found = keys.find(key);
    if (found == keys.end()) return nullptr;
    auto value = found->second.find(std::string(name));
    return value == found->second.end() ? nullptr : &value->second;
  }
  std::vector<std::string> children(std::string_view key) const {
    std::vector<std::string> names;
    std::string prefix = std::string(key) + "\\";
    for (const auto& [path, values] : keys) {
      // The backslash in the prefix keeps AB\C out of the children of A; the second test drops
      // grandchildren such as A\B\C.
      if (path.compare(0, prefix.size(), prefix) == 0 && path.find('\\', prefix.size()) == std::string::npos) {
        names.push_back(path.substr(prefix.size()));
      }
    }
    return names;
  }
};

}  // namespace vesk::windows
