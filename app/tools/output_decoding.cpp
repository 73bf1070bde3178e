#include "app/tools/output_decoding.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Strict conversion of `raw` from `encoding` to UTF-8; nullopt when a byte
// sequence is invalid there or the encoding is unknown.
std::optional<std::string> decode_strict(std::string_view raw, const std::string& encoding) {
  iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
  if (reinterpret_cast<std::intptr_t>(cd) == -1) return std::nullopt;  // iconv_open's (iconv_t)-1
  std::string out(raw.size() * 4 + 16, '\0');
  char* in_ptr = const_cast<char*>(raw.data());
  size_t in_left = raw.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  if (rc != static_cast<size_t>(-1)) rc = ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
  ::iconv_close(cd);
  // A non-reversible conversion (rc > 0) substituted something: not strict.
  if (rc != 0 || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::vector<std::string> with_utf8_output(const std::vector<std::string>& cmd) {
  if (cmd.empty()) return {};
  std::string name = to_lower_ascii(std::filesystem::path(cmd[0]).filename().string());
  std::vector<std::string> extra;
  if (name.find("yt-dlp") != std::string::npos) {
    if (!contains(cmd, "--encoding")) extra = {"--encoding", "utf-8"};
  } else if (name.find("gallery-dl") != std::string::npos) {
    for (const char* setting : {"output.stdout.encoding=utf-8", "output.stderr.encoding=utf-8"})
      if (!contains(cmd, setting)) {
        extra.emplace_back("-o");
        extra.emplace_back(setting);
      }
  }
  std::vector<std::string> out;
  out.reserve(cmd.size() + extra.size());
  out.push_back(cmd[0]);
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), cmd.begin() + 1, cmd.end());
  return out;
}

std::string ansi_codepage() {
  // The user's locale as the environment gives it, read through a locale
  // object of its own so that the process locale stays as it is.
  std::string name;
  if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", nullptr)) {
    if (const char* cs = ::nl_langinfo_l(CODESET, loc)) name = cs;
    ::freelocale(loc);
  } else if (const char* cs = ::nl_langinfo(CODESET)) {
    name = cs;
  }
  return name.empty() ? "cp1252" : name;
}

std::string decode_subprocess_line(std::string_view raw, const std::optional<std::string>& fallback) {
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string encoding = fallback && !fallback->empty() ? *fallback : ansi_codepage();
  if (auto text = decode_strict(raw, encoding)) return *text;
  return utf8_with_replacement(raw);
}

std::optional<std::string> SubprocessLines::take_line() {
  size_t i = buf_.find_first_of("\r\n", scan_from_);
  if (i == std::string::npos) {
    scan_from_ = buf_.size();
    return std::nullopt;
  }
  // A CR that ends the data read so far may be the first half of a CRLF.
  if (buf_[i] == '\r' && i + 1 == buf_.size()) {
    scan_from_ = i;
    return std::nullopt;
  }
  std::string line = decode_subprocess_line(std::string_view(buf_).substr(start_, i - start_), fallback_);
  size_t drop = (buf_[i] == '\r' && buf_[i + 1] == '\n') ? 2 : 1;
  start_ = scan_from_ = i + drop;
  return line;
}

std::optional<std::string> SubprocessLines::next() {
  while (!ended_) {
    if (auto line = take_line()) return line;
    // Keep only the unfinished line before reading more.
    if (start_ > 0) {
      buf_.erase(0, start_);
      scan_from_ -= start_;
      start_ = 0;
    }
    if (chunk_.empty()) chunk_.resize(kChunk);
    ssize_t got;
    do {
      got = ::read(fd_, chunk_.data(), kChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw std::system_error(errno, std::generic_category(), "reading the tool's output");
    buf_.append(chunk_.data(), static_cast<size_t>(got));
    if (got == 0) ended_ = true;
  }
  // The end of the stream: what is left is one unterminated line, or one
  // whose CR never met an LF.
  if (start_ >= buf_.size()) return std::nullopt;
  std::string_view rest = std::string_view(buf_).substr(start_);
  while (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  std::string line = decode_subprocess_line(rest, fallback_);
  start_ = buf_.size();
  return line;
}

}  // namespace vesk
