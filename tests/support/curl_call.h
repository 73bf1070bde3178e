#pragma once
// One request with the real curl: status, headers and body as the wire
// carried them, for tables of cases against the loopback servers.
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

struct CurlAnswer {
  int status = 0;                              // 0: no answer (refused, reset)
  std::map<std::string, std::string> headers;  // names lower-cased, last one wins
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const;
};

// curl -s --path-as-is with the extra arguments (e.g. {"-H", "Range: bytes=0-9"},
// {"-I"} or {"-X", "OPTIONS"}) and the URL.
CurlAnswer curl_call(const std::string& url, const std::vector<std::string>& extra = {});

}  // namespace vesk::test
