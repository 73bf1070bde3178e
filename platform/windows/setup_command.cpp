#include "platform/windows/setup_command.h"

namespace vesk::windows {

std::string app_update_install_command(std::string_view setup_path) {
  // The path is always quoted: the program name is read up to the next blank
  // otherwise, and a folder such as "Program Files" holds one.
  std::string command = "\"";
  command += setup_path;
  command += "\" ";
  command += kSilentSetupSwitches;
  return command;
}

}  // namespace vesk::windows
