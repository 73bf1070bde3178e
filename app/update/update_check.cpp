/*
 * Carries out one self-update pass: claim it, try a stored download, fetch and verify the signed
 * manifest, serve the extension, then offer or download the release. AppUpdateState holds the
 * progress, and the returned word tells the caller how the pass ended. Changes the page should see
 * go through `changed`, which also sends an event; the file path and the check time are stored
 * without one. Failures of the fetch, the extension updater and the download are caught, logged
 * and turned into a status.
 */
#include "app/update/update_check.h"

#include <chrono>
#include <exception>

#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/signed_manifest.h"
#include "app/tools/https.h"
#include "app/tools/tool_settings.h"
#include "app/update/release_offer.h"
#include "app/update/update_settings.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr double kProgressIntervalS = 0.5;

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Rethrowing is the way to reach the exception inside the pointer. A thrown object that is no
// std::exception carries no text to show.
std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

// The user's sentence for a failed download: its own for data that is not
// the announced file.
const char* failure_sentence(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const UpdateMismatch&) {
    return kUpdateMismatchSentence;
  } catch (...) {
    return kUpdateFailedSentence;
  }
}

// Passes progress on at most every 0.5 s of `clock`, and always the last piece.
std::function<void(long long, long long)> progress_reporter(std::function<double()> clock,
                                                            std::function<void(long long, long long)> report) {
  return
      [clock = std::move(clock), report = std::move(report), last_push = 0.0](long long done, long long total) mutable {
        // With pieces at 100.0, 100.3 and 100.5 seconds the first and third are passed on. The one
        // at 100.3 is dropped unless it completes the file. The time of the last push lives in the
        // closure, so each reporter keeps its own pace.
        double t = clock();
        if (t - last_push < kProgressIntervalS && done != total) return;
        last_push = t;
        report(done, total);
      };
}

// Marks the pass as ended whatever way it leaves.
struct PassClaim {
  // To be created only after claim_pass has returned nothing; otherwise it would end a pass that
  // belongs to another caller.
  AppUpdateState& state;
  ~PassClaim() { state.release_pass(); }
};

}  // namespace

std::function<std::string(const std::string&)> https_manifest_fetch(std::string origin, HttpBounds bounds) {
  return [origin = std::move(origin), bounds](const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(20);
    request.bounds = bounds;
    request.headers = {{"User-Agent", "Vesk-updater"}, {"Accept", release_api_accept()}};
    // Looks at each redirect target before it is followed, so the manifest cannot be taken from
    // outside the origin. The reference to `origin` points into the enclosing closure, which
    // outlives this request.
    request.on_redirect = [&origin](const std::string&, const std::string& to, std::vector<HttpHeader>&) {
      if (!is_under_update_origin(to, origin))
        throw HttpError(HttpError::Kind::Refused, "redirect outside the update server refused: " + to);
    };
    std::string body;
    http_request(request, nullptr, [&](std::string_view chunk) { body.append(chunk); });
    return body;
  };
}

std::string run_app_update_check(AppUpdateState& state, UpdateCheckOptions options) {
  // The error_code form does not throw: a path that cannot be examined counts as missing, and the
  // pass goes on.
  auto file_exists = [](const std::string& p) {
    std::error_code ec;
    return fs::exists(p, ec);
  };
  if (std::optional<std::string> busy = state.claim_pass(file_exists)) return *busy;
  PassClaim claim{state};

  // One change, one event; nothing of the page's can stop the pass.
  auto changed = [&](const std::function<void(AppUpdateRecord&)>& change) {
    // The update has released its lock before the snapshot is taken and the event sent, so a
    // listener may read the state again.
    state.update(change);
    if (!options.on_change) return;
    try {
      options.on_change(state.snapshot());
    } catch (...) {
    }
  };

  // An option that is present but empty is kept as it is and leads to the "offline" exit below;
  // only an absent one takes the configured value.
  std::string origin = options.origin ? *options.origin : app_update_origin();
  std::string public_key = options.public_key ? *options.public_key : update_public_key();
  fs::path dest_dir = options.dest_dir.empty() ? app_update_dir() : options.dest_dir;
  std::optional<std::string> current = state.current_version();
  UpdateOpener opener = options.opener ? options.opener : https_update_opener(origin);

  // Comes before the server test and the manifest fetch, so the extension is restored even when no
  // server is configured or reachable.
  if (options.restore_extension) options.restore_extension(dest_dir);

  if (origin.empty() || public_key.empty()) {
    app_log().info("app update: check failed: no update server configured");
    changed([](AppUpdateRecord& r) {
      r.status = "idle";
      r.error = kUpdateOffSentence;
    });
    return "offline";
  }

  // A stored update that can be restored ends the pass without contacting the server.
  if (auto stored = restore_app_update(dest_dir, current, origin)) {
    const AppUpdateOffer& found = stored->first;
    std::string found_path = stored->second.string();
    // The path goes in before the status, so whoever sees "ready" also finds the file; claim_pass
    // relies on both.
    state.update([&](AppUpdateRecord& r) { r.path = found_path; });
    changed([&](AppUpdateRecord& r) {
      r.status = "ready";
      r.version = found.version;
      r.notes = found.notes;
      r.done = found.size;
      r.total = found.size;
      r.error.reset();
    });
    return "ready";
  }

  double now = options.now != 0 ? options.now : wall_clock_seconds();
  // Noted before the fetch, so an attempt that fails still counts as the last check.
  state.update([&](AppUpdateRecord& r) { r.checked_at = now; });
  changed([](AppUpdateRecord& r) {
    r.status = "checking";
    r.error.reset();
  });

  std::string body;
  try {
    std::string url = app_update_url(origin);
    body = options.fetch ? options.fetch(url) : https_manifest_fetch(origin)(url);
  } catch (...) {
    app_log().info("app update: check failed: " + error_text(std::current_exception()));
    // The error was cleared when the check began and is not set here, so a failed check appears
    // only in the log.
    changed([](AppUpdateRecord& r) { r.status = "idle"; });
    return "offline";
  }

  // Nothing in the body is used until its signature has been verified; everything below reads the
  // parsed payload.
  std::optional<Json> payload = parse_signed_latest(body, public_key);
  if (!payload) {
    app_log().info("app update: latest.json ignored (bad signature)");
    changed([](AppUpdateRecord& r) { r.status = "idle"; });
    return "unsigned";
  }
  // Runs before the application's own offer is judged, so the extension can be updated even when
  // the application is current.
  if (options.update_extension) {
    // The extension's updater reports its own failures; one it lets
    // through (its folder cannot be made) ends the pass here, back at idle
    // so that the next pass runs.
    try {
      options.update_extension(*payload, dest_dir, opener, origin);
    } catch (...) {
      app_log().info("extension update: failed: " + error_text(std::current_exception()));
      changed([](AppUpdateRecord& r) { r.status = "idle"; });
      return "failed";
    }
  }

  std::optional<AppUpdateOffer> offer = app_update_offer(*payload, current, origin);
  // Covers a release that is not newer as well as an entry that broke one of the offer's rules;
  // both appear as up to date.
  if (!offer) {
    changed([](AppUpdateRecord& r) {
      r.status = "uptodate";
      r.version.reset();
      r.notes.clear();
    });
    return "uptodate";
  }

  auto announce = [&](const char* status) {
    changed([&](AppUpdateRecord& r) {
      r.status = status;
      r.version = offer->version;
      r.notes = offer->notes;
      r.done = 0;
      r.total = offer->size;
    });
  };
  // Without the download the record names the release and its size but gets no path.
  if (!options.download) {
    announce("available");
    return "available";
  }
  announce("downloading");

  auto progress =
      progress_reporter(options.clock ? options.clock : wall_clock_seconds, [&](long long done, long long total) {
        changed([&](AppUpdateRecord& r) {
          r.done = done;
          r.total = total;
        });
      });

  fs::path file;
  try {
    file = download_app_update(*offer, dest_dir, opener, progress);
    // Lost only means the next start downloads again.
    (void)write_json_text_safe(dest_dir / kAppUpdateOfferFile, offer_file_text(*offer));
  } catch (...) {
    // Kept as a pointer because it is examined twice: for the detail in the log and for the
    // sentence shown to the user.
    std::exception_ptr failure = std::current_exception();
    app_log().info("app update: download failed: " + error_text(failure));
    const char* sentence = failure_sentence(failure);
    changed([&](AppUpdateRecord& r) {
      r.status = "failed";
      r.error = sentence;
    });
    return "failed";
  }

  state.update([&](AppUpdateRecord& r) { r.path = file.string(); });
  changed([&](AppUpdateRecord& r) {
    r.status = "ready";
    // Sets the full size whatever the last progress report said, so the page shows a complete bar.
    r.done = offer->size;
  });
  return "ready";
}

}  // namespace vesk
