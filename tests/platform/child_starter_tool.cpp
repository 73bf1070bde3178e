// Test helper: starts one child through the process layer, writes its PID
// to a file, and waits to be killed, as the application does with a job.
//   child_starter_tool dies|outlives <pid file> <program> [args...]
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  vesk::process::SpawnOptions o;
  o.argv.assign(argv + 3, argv + argc);
  o.stdout_mode = vesk::process::Output::Null;
  o.stderr_mode = vesk::process::Output::Null;
  o.outlives_app = std::strcmp(argv[1], "outlives") == 0;
  auto child = vesk::process::ChildProcess::spawn(o);
  {
    std::ofstream out(std::string(argv[2]) + ".part");
    out << child->pid() << "\n";
  }
  std::rename((std::string(argv[2]) + ".part").c_str(), argv[2]);
  while (true) ::pause();
}
