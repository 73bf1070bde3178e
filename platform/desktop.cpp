/*
 * Builds desktop entries as text and keeps them in the user's XDG folders. The name, icon and
 * command are escaped on the way into the text, while MIME types and extra lines go in as given,
 * so callers must escape those themselves. Autostart and window entries share one path: pick the
 * file, build the text, replace the file by rename. No state is held in memory; whether autostart
 * is on is read from the disk each time.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/text.h"

namespace fs = std::filesystem;

namespace vesk::desktop {

fs::path xdg_path(const char* var, const std::vector<std::string>& parts) {
  std::string value = env_or_empty(var);
  if (!value.empty()) return value;
  fs::path p = home_dir();
  for (const auto& part : parts) p /= part;
  return p;
}

fs::path autostart_file(const std::string& value_name) {
  return xdg_path("XDG_CONFIG_HOME", {".config"}) / "autostart" / (to_lower_ascii(value_name) + ".desktop");
}

fs::path applications_file(const std::string& stem) {
  return xdg_path("XDG_DATA_HOME", {".local", "share"}) / "applications" / (stem + ".desktop");
}

std::string desktop_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string desktop_exec(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (i > 0) out += ' ';
    // Only length and first character decide: "%f" goes out bare, since a field code has no
    // defined expansion inside quotes, while "%file" falls through and becomes "%%file" in quotes.
    if (arg.size() == 2 && arg[0] == '%') {
      out += arg;
      continue;
    }
    // The Exec quoting (\ before \, ", ` and $; % doubled), then the string
    // escape of every key value, which doubles each backslash again (the
    // desktop reads a quoted \" back only as \\") and writes a line break
    // as its escape (a raw one would end the key there).
    std::string q = "\"";
    for (char c : arg) {
      // One backslash becomes four: the key file's unescaping leaves two, and the Exec unquoting
      // leaves one. Likewise $ is written as \\$, which is read as \$ and then $.
      if (c == '\\') q += "\\\\\\\\";
      else if (c == '"' || c == '`' || c == '$') q += std::string("\\\\") + c;
      else if (c == '%') q += "%%";
      else if (c == '\n') q += "\\n";
      else if (c == '\r') q += "\\r";
      else q += c;
    }
    out += q + "\"";
  }
  return out;
}

std::string desktop_entry(const std::string& name, const std::vector<std::string>& exec_argv, const std::string& icon,
                          const std::vector<std::string>& mime_types, const std::vector<std::string>& extra) {
  std::string text = "[Desktop Entry]\nType=Application\nName=" + desktop_value(name) +
                     "\nExec=" + desktop_exec(exec_argv) + "\nTerminal=false\n";
  if (!icon.empty()) text += "Icon=" + desktop_value(icon) + "\n";
  if (!mime_types.empty()) {
    text += "MimeType=";
    for (const auto& m : mime_types) text += m + ";";
    text += "\n";
  }
  for (const auto& line : extra) text += line + "\n";
  return text;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary file sits beside the target, so the rename stays on one filesystem and readers
  // see either the old entry or the whole new one.
  fs::path tmp = path;
  tmp += ".tmp";
  // The system's own reason travels with every failure, and a failed write
  // leaves no "<entry>.tmp" behind.
  auto fail = [&tmp](const char* what, int err) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw fs::filesystem_error(what, tmp, std::error_code(err, std::generic_category()));
  };
  // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link, instead of writing
  // to the link's target; O_TRUNC clears what an interrupted run left.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throw fs::filesystem_error("cannot write", tmp, std::error_code(errno, std::generic_category()));
  bool written = write_all(fd, text);
  // Saved before close, which may overwrite errno; a close error counts only when the write itself
  // succeeded, so the first failure is the one reported.
  int err = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) fail("cannot write", err);
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) fail("cannot rename", ec.value());
}

SetResult set_autostart(const std::string& value_name, const std::optional<std::vector<std::string>>& command) {
  fs::path path = autostart_file(value_name);
  try {
    if (command) {
      write_text(path,
                 desktop_entry(value_name, *command, "", {}, {"X-GNOME-Autostart-enabled=true", "NoDisplay=true"}));
    } else {
      // Removing a missing file is no error, so switching autostart off twice succeeds.
      fs::remove(path);
    }
    return {};
  } catch (const fs::filesystem_error& e) {
    return {false, e.what()};
  }
}

bool get_autostart(const std::string& value_name) {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined reads as false instead of
  // throwing.
  return fs::is_regular_file(autostart_file(value_name), ec);
}

fs::path write_window_entry(const std::string& app_id, const std::vector<std::string>& exec_argv,
                            const std::string& icon, const std::string& wm_class) {
  fs::path path = applications_file(app_id);
  std::vector<std::string> extra{"NoDisplay=true"};
  if (!wm_class.empty()) extra.push_back("StartupWMClass=" + desktop_value(wm_class));
  write_text(path, desktop_entry("Vesk", exec_argv, icon, {}, extra));
  return path;
}

}  // namespace vesk::desktop
