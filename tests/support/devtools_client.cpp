/*
 * Finds a page through the engine's HTTP list, then talks to it over a hand-written WebSocket
 * client. evaluate and click go through command, which sends one JSON request and reads messages
 * until the one with its id arrives. Reads and writes block on one socket, so a page serves one
 * call at a time, and failures on that connection surface as exceptions.
 */
#include "tests/support/devtools_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace vesk::test {
namespace {

// send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a closed
// peer into an error return instead of a SIGPIPE that could end the test process.
void send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("devtools: send failed");
    done += static_cast<size_t>(n);
  }
}

std::string read_exactly(int fd, size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::recv(fd, out.data() + done, count - done, 0);
    if (n <= 0) throw std::runtime_error("devtools: connection closed");
    done += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

Json devtools_pages(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  auto res = client.Get("/json/list");
  if (!res || res->status != 200) return Json::array();
  // With exceptions off, a body that is not JSON gives a discarded value, which is no array, so
  // the list comes back empty.
  Json all = Json::parse(res->body, nullptr, false);
  Json pages = Json::array();
  if (all.is_array())
    for (const auto& t : all)
      if (t.value("type", "") == "page") pages.push_back(t);
  return pages;
}

std::optional<Json> wait_for_devtools_page(int port, const std::string& url_prefix, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& p : devtools_pages(port))
      if (p.value("url", "").starts_with(url_prefix)) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

DevToolsPage::DevToolsPage(const std::string& websocket_url) {
  // ws://127.0.0.1:<port>/devtools/page/<id>
  const std::string prefix = "ws://";
  if (!websocket_url.starts_with(prefix)) throw std::runtime_error("devtools: not a ws URL");
  std::string rest = websocket_url.substr(prefix.size());
  std::string host_port = rest.substr(0, rest.find('/'));
  std::string path = rest.substr(host_port.size());
  int port = std::stoi(host_port.substr(host_port.find(':') + 1));

  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("devtools: cannot connect");
  // Bounds each single recv to 30 seconds, not a whole command; read_exactly throws when it runs
  // out.
  timeval tv{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send_all(fd_, "GET " + path + " HTTP/1.1\r\nHost: " + host_port +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // Read byte by byte so that nothing after the blank line is taken: those bytes would belong to
  // the first frame.
  std::string head;
  while (!head.ends_with("\r\n\r\n")) head += read_exactly(fd_, 1);
  if (head.find(" 101 ") == std::string::npos) throw std::runtime_error("devtools: upgrade refused: " + head);
}

DevToolsPage::~DevToolsPage() {
  if (fd_ >= 0) ::close(fd_);
}

void DevToolsPage::send_text(const std::string& text) {
  std::string frame;
  frame += static_cast<char>(0x81);  // final text frame
  // Lengths below 126 fit in the second byte; 126 and 127 there announce 2 or 8 length bytes, high
  // byte first. A text of 300 bytes gives 0xFE 0x01 0x2C. The 0x80 bit says the payload is masked,
  // which the protocol demands of clients.
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else if (text.size() < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>((text.size() >> 8) & 0xff);
    frame += static_cast<char>(text.size() & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(text.size()) >> (8 * i)) & 0xff);
  }
  std::random_device rd;
  unsigned char mask[4];
  for (auto& m : mask) m = static_cast<unsigned char>(rd());
  frame.append(reinterpret_cast<char*>(mask), 4);
  for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  send_all(fd_, frame);
}

// Joins the payloads of fragments until a frame has the final bit. The opcode is not looked at,
// and payloads are taken as unmasked, as servers send them.
std::string DevToolsPage::read_message() {
  std::string message;
  for (;;) {
    std::string head = read_exactly(fd_, 2);
    bool fin = head[0] & 0x80;
    uint64_t len = head[1] & 0x7f;
    if (len == 126) {
      std::string ext = read_exactly(fd_, 2);
      len = (static_cast<unsigned char>(ext[0]) << 8) | static_cast<unsigned char>(ext[1]);
    } else if (len == 127) {
      std::string ext = read_exactly(fd_, 8);
      len = 0;
      for (char c : ext) len = (len << 8) | static_cast<unsigned char>(c);
    }
    message += read_exactly(fd_, len);
    if (fin) return message;
  }
}

Json DevToolsPage::command(const std::string& method, const Json& params) {
  int id = next_id_++;
  Json request = {{"id", id}, {"method", method}, {"params", params}};
  send_text(request.dump());
  for (;;) {
    Json answer = Json::parse(read_message(), nullptr, false);
    // Events carry no id and read as -1, so they are dropped, as are answers to other ids and
    // messages that do not parse.
    if (!answer.is_object() || answer.value("id", -1) != id) continue;
    if (answer.contains("error")) throw std::runtime_error("devtools: " + answer["error"].dump());
    return answer["result"];
  }
}

Json DevToolsPage::evaluate(const std::string& expression) {
  Json result =
      command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  // An exception thrown in the page arrives as a successful protocol answer, so command does not
  // throw for it. A result without a value, such as undefined, gives null.
  if (result.contains("exceptionDetails")) throw std::runtime_error("devtools: " + result["exceptionDetails"].dump());
  return result["result"].value("value", Json());
}

void DevToolsPage::click(const std::string& selector) {
  // dump turns the selector into a quoted JavaScript string, so quotes inside it survive. The
  // scroll comes before the measuring because the rectangle is relative to the viewport, as are
  // the mouse coordinates.
  Json at = evaluate("(() => { const e = document.querySelector(" + Json(selector).dump() +
                     "); if (!e) return null; e.scrollIntoView({block: 'center'});"
                     " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  if (!at.is_array()) throw std::runtime_error("devtools: nothing matches " + selector);
  for (const char* type : {"mousePressed", "mouseReleased"})
    command("Input.dispatchMouseEvent",
            {{"type", type}, {"x", at[0]}, {"y", at[1]}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
}

}  // namespace vesk::test
