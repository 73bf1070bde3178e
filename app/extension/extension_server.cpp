#include "app/extension/extension_server.h"

#include <atomic>
#include <memory>
#include <thread>

#include "app/core/json_store.h"
#include "app/core/threads.h"
#include "app/core/user_settings.h"
#include "app/extension/extension_frame.h"
#include "app/sessions/sessions_index_reader.h"
#include "platform/ipc.h"

namespace vesk {

struct ExtensionJobServer::State {
  PageChannel* window = nullptr;
  ExtensionServices services;
  std::atomic<int> serving{0};
  std::atomic<bool> stopping{false};
  std::atomic<int> accepting{0};  // acceptors not yet out of their loop
};

namespace {

using Clock = std::chrono::steady_clock;

using ServerState = ExtensionJobServer::State;

// Counts one serving thread for as long as it lives.
class ServingSlot {
 public:
  explicit ServingSlot(std::atomic<int>& serving) : serving_(serving) {}
  ~ServingSlot() { serving_.fetch_sub(1); }
  ServingSlot(const ServingSlot&) = delete;
  ServingSlot& operator=(const ServingSlot&) = delete;

 private:
  std::atomic<int>& serving_;
};

// Exactly `count` bytes before the deadline, or nothing.
std::optional<std::string> read_before(ipc::Handle handle, std::size_t count, Clock::time_point deadline) {
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    if (Clock::now() >= deadline) return std::nullopt;
    auto piece = ipc::read_some(handle, std::min<std::size_t>(count - out.size(), 65536));
    if (!piece || piece->empty()) return std::nullopt;
    out += *piece;
  }
  return out;
}

// The reply to one connection, or nothing when the client left too early.
std::optional<Json> read_and_handle(ipc::Handle handle, ServerState& state) {
  Clock::time_point deadline = Clock::now() + kExtensionRequestDeadline;
  auto header = read_before(handle, 4, deadline);
  if (!header) return std::nullopt;
  std::uint32_t length = frame_length_of(*header);
  if (!request_length_in_bounds(length)) return length_refusal();
  auto body = read_before(handle, length, deadline);
  if (!body) return std::nullopt;
  auto request = parse_request_body(*body);
  if (!request) return malformed_json_refusal();
  return handle_extension_message(*state.window, state.services, *request);
}

void serve_client(ipc::Handle handle, ServerState& state) {
  try {
    if (auto reply = read_and_handle(handle, state)) {
      ipc::write_all(handle, encode_frame(reply_body(with_server_keys(std::move(*reply)))));
      ipc::flush(handle);
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): the connection just ends
  }
  ipc::disconnect_and_close(handle);
}

void accept_loop(ServerState& state) {
  while (!state.stopping) {
    auto handle = ipc::create_pipe_server(kExtensionPipeName, true, ipc::kPipeUnlimitedInstances,
                                          static_cast<int>(kExtensionMaxMessageBytes));
    if (!handle) {
      for (int i = 0; i < 20 && !state.stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    bool accepted = false;
    try {
      accepted = ipc::wait_for_client(*handle);
    } catch (...) {
      accepted = false;
    }
    if (!accepted || state.stopping) {
      ipc::close_handle(*handle);
      continue;
    }
    state.serving.fetch_add(1);
    try {
      start_detached("extension client", [&state, h = *handle] {
        ServingSlot slot(state.serving);
        serve_client(h, state);
      });
    } catch (...) {
      state.serving.fetch_sub(1);
      ipc::disconnect_and_close(*handle);
    }
  }
}

}  // namespace

std::int64_t read_ext_prefs_at() {
  try {
    Json settings = read_json_file_safe(settings_file_path(), Json::object());
    if (!settings.is_object()) return 0;
    Json stamp = settings.value("extPrefsAt", Json());
    if (!stamp.is_number_integer()) return 0;
    if (stamp.is_number_unsigned()) {
      auto v = stamp.get<std::uint64_t>();
      return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
    }
    auto v = stamp.get<std::int64_t>();
    return v > 0 ? v : 0;
  } catch (...) {
    return 0;
  }
}

Json with_server_keys(Json reply) {
  if (!reply.is_object()) return reply;
  auto services = services_needing_session();
  if (!services.empty()) reply["needsSession"] = services;
  if (std::int64_t stamp = read_ext_prefs_at(); stamp > 0) reply["extPrefsAt"] = stamp;
  return reply;
}

ExtensionJobServer::ExtensionJobServer(PageChannel& window, ExtensionServices services)
    : state_(std::make_unique<State>()) {
  state_->window = &window;
  state_->services = std::move(services);
  acceptors_.reserve(kExtensionPipeAcceptors);
  state_->accepting = kExtensionPipeAcceptors;
  for (int i = 0; i < kExtensionPipeAcceptors; ++i)
    acceptors_.emplace_back([state = state_.get()] {
      accept_loop(*state);
      state->accepting.fetch_sub(1);
    });
}

ExtensionJobServer::~ExtensionJobServer() {
  state_->stopping = true;
  // An acceptor may be making the listening socket again just as it is
  // stopped: stop it until every acceptor has seen the flag.
  while (state_->accepting.load() > 0) {
    ipc::stop_pipe_server(kExtensionPipeName);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& t : acceptors_) t.join();
  // Connections being served use the state: they end within their deadline.
  while (state_->serving.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void start_extension_job_server(PageChannel& window, ExtensionServices services) {
  static std::once_flag started;
  std::call_once(started, [&] {
    // Lives for the process, like the window it answers from.
    new ExtensionJobServer(window, std::move(services));  // NOLINT(cppcoreguidelines-owning-memory)
  });
}

}  // namespace vesk
