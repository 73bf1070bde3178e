// Test helper: protects or unprotects one file with the process-wide key of
// the user, as two runs of the application would.
//   secret_protect_tool protect|unprotect <in> <out>
// Exit status 0 on success, 2 when protection gave nothing, 1 on bad use.
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/identity.h"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  bool protect = std::strcmp(argv[1], "protect") == 0;
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  auto result = vesk::identity::protect_secret(data.str(), protect);
  if (!result) return 2;
  std::ofstream(argv[3], std::ios::binary) << *result;
  return 0;
}
