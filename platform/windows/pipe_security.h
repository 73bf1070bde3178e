#pragma once
// Who may open the application's named pipes on Windows: a security
// descriptor that grants full access to SYSTEM, the Administrators and the
// user the application runs as, and no one else.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::windows {

// The security identifier of the process's user as SDDL text ("S-1-5-21-…"),
// nothing when it cannot be read (always off Windows).
std::optional<std::string> current_user_sid();

// "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;<sid>)": a protected access list
// with those three entries only.
std::string owner_only_pipe_sddl(std::string_view user_sid);

// A SECURITY_ATTRIBUTES record (not inherited) with the descriptor of an
// SDDL text, both owned by this object; the pipe creation reads them while
// it runs, so the object must outlive that call.
class PipeSecurity {
 public:
  // Nothing when the text does not convert (always off Windows).
  static std::optional<PipeSecurity> from_sddl(std::string_view sddl);
  // The SECURITY_ATTRIBUTES* to hand to CreateNamedPipeW.
  void* attributes() const;

 private:
  struct Record;
  explicit PipeSecurity(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  std::shared_ptr<Record> record_;
};

// The descriptor of the extension's job channel, built once per process
// from current_user_sid; nothing when that fails, which leaves a pipe the
// system's default access.
const PipeSecurity* extension_pipe_security();

}  // namespace vesk::windows
