/*
 * Serves the extension's requests: a message front collects each client's frame, a bounded pool of
 * workers answers it, and the connection closes after one reply. frame_rest tells the front when a
 * frame is whole, and answer_to turns the frame into a reply or a refusal. with_server_keys then
 * adds session and preference news to the reply, refusals included. The client handle travels with
 * its request, and whichever path ends the request closes it.
 */
#include "app/extension/extension_server.h"

#include <memory>
#include <mutex>
#include <string_view>

#include "app/core/bounded_workers.h"
#include "app/core/ignore_error.h"
#include "app/core/json_store.h"
#include "app/core/user_settings.h"
#include "app/extension/extension_frame.h"
#include "app/sessions/sessions_index_reader.h"
#include "platform/ipc.h"
#include "platform/ipc_message_front.h"

namespace vesk {

namespace {

// A whole request and its client, waiting for an answering thread.
struct Request {
  ipc::Handle client = 0;
  // Still with its 4-byte length in front.
  std::string frame;
};

// How much more a frame needs: its 4-byte length, then that many bytes. A
// length out of bounds ends it there (it is answered with the refusal).
std::size_t frame_rest(const std::string& received) {
  // Called with all bytes so far; 0 means the frame is complete. For a body of 10 bytes: nothing
  // received gives 4, the bare length gives 10, 9 bytes give 5 and 14 give 0.
  if (received.size() < 4) return 4 - received.size();
  std::uint32_t length = frame_length_of(received);
  if (!request_length_in_bounds(length)) return 0;
  return 4 + std::size_t{length} - received.size();
}

}  // namespace

// What the server's threads share. Members are destroyed in reverse order, so the front stops
// handing over requests before the workers go, and the workers end before the window pointer and
// services they use.
struct ExtensionJobServer::State {
  State(PageChannel& page, ExtensionServices given);

  // Not owned.
  PageChannel* window = nullptr;
  ExtensionServices services;
  BoundedWorkers<Request> answering;
  std::unique_ptr<ipc::MessageFront> front;  // last: stopped before what its requests use
};

namespace {

using ServerState = ExtensionJobServer::State;

// The length is tested again because frame_rest also ends a frame whose length is out of bounds;
// such a frame has no body to parse.
Json answer_to(const std::string& frame, ServerState& state) {
  if (!request_length_in_bounds(frame_length_of(frame))) return length_refusal();
  auto request = parse_request_body(std::string_view(frame).substr(4));
  if (!request) return malformed_json_refusal();
  return handle_extension_message(*state.window, state.services, *request);
}

// Runs on a worker thread, so no exception may leave it. The close stands after the try block and
// happens whether or not the reply was written.
void answer_client(Request& request, ServerState& state) {
  try {
    Json reply = answer_to(request.frame, state);
    ipc::write_all(request.client, encode_frame(reply_body(with_server_keys(std::move(reply)))));
    ipc::flush(request.client);
  } catch (...) {
    ignore_error("the connection just ends: the bridge reports a reply that never came");
  }
  ipc::disconnect_and_close(request.client);
}

}  // namespace

// The pool gets two functions: one answers a request, the other closes the client of a request
// that is dropped unanswered.
ExtensionJobServer::State::State(PageChannel& page, ExtensionServices given)
    : window(&page),
      services(std::move(given)),
      answering(
          "extension client",
          BoundedWorkersLimits{.max_threads = kExtensionAnswerThreads,
                               .max_queued = kExtensionWaitingRequests,
                               .max_cost = kExtensionWaitingBytes},
          [this](Request& request) { answer_client(request, *this); },
          [](Request& request) { ipc::disconnect_and_close(request.client); }) {
  ipc::MessageFrontOptions options;
  options.name = kExtensionPipeName;
  options.duplex = true;
  options.max_instances = ipc::kPipeUnlimitedInstances;
  options.buffer = static_cast<int>(kExtensionMaxMessageBytes);
  options.deadline = kExtensionRequestDeadline;
  options.max_clients = kExtensionReadClients;
  options.max_buffered_bytes = kExtensionReadBytes;
  // Created last, in the body, because clients may arrive as soon as it exists and the callback
  // needs the pool ready.
  front = std::make_unique<ipc::MessageFront>(options, frame_rest, [this](ipc::Handle client, std::string frame) {
    Request request{client, std::move(frame)};
    std::size_t size = request.frame.size();
    // A full queue refuses the push, and the client is then closed here without a reply. The
    // frame's size is its cost against kExtensionWaitingBytes.
    if (!answering.push(request, size)) ipc::disconnect_and_close(request.client);
  });
}

// An absent, non-integer, zero or negative stamp gives 0, as does a failed read; a missing stamp
// must not cost the client its reply.
std::int64_t read_ext_prefs_at() {
  try {
    Json settings = read_json_file_safe(settings_file_path(), Json::object());
    if (!settings.is_object()) return 0;
    Json stamp = settings.value("extPrefsAt", Json());
    if (!stamp.is_number_integer()) return 0;
    if (stamp.is_number_unsigned()) {
      auto v = stamp.get<std::uint64_t>();
      // A value above INT64_MAX doesn't fit the result and counts as no stamp.
      return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
    }
    auto v = stamp.get<std::int64_t>();
    return v > 0 ? v : 0;
  } catch (...) {
    return 0;
  }
}

// Reads the sessions and the settings file anew for every object reply, so changes show in the
// next one. A reply that isn't an object is returned as it came.
Json with_server_keys(Json reply) {
  if (!reply.is_object()) return reply;
  auto services = services_needing_session();
  if (!services.empty()) reply["needsSession"] = services;
  if (std::int64_t stamp = read_ext_prefs_at(); stamp > 0) reply["extPrefsAt"] = stamp;
  return reply;
}

ExtensionJobServer::ExtensionJobServer(PageChannel& window, ExtensionServices services)
    : state_(std::make_unique<State>(window, std::move(services))) {}

// Defined here, where State is complete; unique_ptr can't delete the type that the header only
// declares.
ExtensionJobServer::~ExtensionJobServer() = default;

std::size_t ExtensionJobServer::answering_threads() const { return state_->answering.threads(); }

void start_extension_job_server(PageChannel& window, ExtensionServices services) {
  static std::once_flag started;
  // If the constructor throws, the flag stays unset and a later call tries again.
  std::call_once(started, [&] {
    // Lives for the process, like the window it answers from.
    new ExtensionJobServer(window, std::move(services));  // NOLINT(cppcoreguidelines-owning-memory)
  });
}

}  // namespace vesk
