/*
 * Deletes leftover registry entries one after another, building each extension's verb key from its
 * parts and turning exceptions from tree deletions into "not removed". Only the verb deletions
 * shape the result.
 */
#include "platform/windows/legacy_registry.h"

#include <exception>
#include <functional>

#include "platform/windows/desktop_registry.h"

namespace vesk::windows {
namespace {

// One removal; a failure of the hive leaves the entry and the next one is
// still tried.
bool removed(const std::function<bool()>& removal) {
  try {
    return removal();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string context_verb_key(std::string_view extension, std::string_view verb) {
  std::string key(kFileAssociationsKeyPath);
  key += '\\';
  key += extension;
  key += "\\shell\\";
  key += verb;
  return key;
}

bool cleanup_legacy_registry(UserRegistry& registry, const std::vector<std::string_view>& extensions) {
  delete_run_value(registry, kLegacyRunValueName);
  removed([&] { return delete_reg_tree(registry, aumid_key_path(kLegacyToastAumid)); });
  removed([&] { return delete_reg_tree(registry, kLegacyOpenWithAppKey); });
  bool verb_found = false;
  for (std::string_view extension : extensions) {
    // The loop doesn't stop at the first hit, since each extension has its own key; one success
    // among several failures is enough for true.
    if (removed([&] { return delete_reg_tree(registry, context_verb_key(extension, kLegacyContextVerb)); })) {
      verb_found = true;
    }
  }
  return verb_found;
}

}  // namespace vesk::windows
