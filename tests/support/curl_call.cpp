/*
 * Runs curl as a child process with the response head and the body sent to files in a temporary
 * directory, then parses the head into status and headers. With no status line in the head, the
 * status stays 0.
 */
#include "tests/support/curl_call.h"

#include <sstream>

#include "app/core/text.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

// Keys are stored in lower case, so name must be too; a missing header and an empty one both give
// an empty string.
std::string CurlAnswer::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

CurlAnswer curl_call(const std::string& url, const std::vector<std::string>& extra) {
  TempDir dir;
  std::vector<std::string> argv = {
      "curl", "-s", "--path-as-is", "--max-time", "20", "-D", (dir / "head").string(), "-o", (dir / "body").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  process::run_capture(argv, std::chrono::seconds(30));
  CurlAnswer answer;
  std::istringstream head(read_file(dir / "head"));
  std::string line;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HTTP/")) {
      answer.headers.clear();  // a 100 Continue or an earlier hop
      std::istringstream status_line(line);
      std::string version;
      status_line >> version >> answer.status;
      continue;
    }
    // Cuts at the first colon, so a value such as a URL keeps its own.
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    answer.headers[to_lower_ascii(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  std::error_code ec;
  if (std::filesystem::exists(dir / "body", ec)) answer.body = read_file(dir / "body");
  return answer;
}

}  // namespace vesk::test
