// Identifiers of sessions, installations and queued packets: real version-4
// UUIDs whose 122 random bits come from the kernel, so that two installs, or
// two threads started at the same moment, never draw the same one.
#include "app/telemetry/telemetry_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "app/core/regex.h"

namespace vesk {
namespace {

TEST(TelemetryIds, AreVersionFourUuids) {
  static const Regex kUuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 1000; ++i) {
    std::string id = random_uuid4();
    EXPECT_TRUE(kUuid4.full_match(id)) << id;
  }
}

// Drawn from the kernel, not from a generator's state in memory: a copy of
// the process (as a fork makes) draws an id of its own, and many draws on
// many threads never repeat.
TEST(TelemetryIds, NoCopyOfTheProcessOrOtherThreadDrawsTheSameId) {
  random_uuid4();  // a generator in memory would now hold a state to copy
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t copy = ::fork();
  if (copy == 0) {
    std::string id = random_uuid4();
    (void)!::write(pipe_fds[1], id.data(), id.size());
    ::_exit(0);
  }
  std::string mine = random_uuid4();
  std::string theirs(36, ' ');
  EXPECT_EQ(::read(pipe_fds[0], theirs.data(), theirs.size()), 36);
  ::waitpid(copy, nullptr, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_NE(mine, theirs);

  std::vector<std::string> ids(8 * 2000);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t)
    threads.emplace_back([&ids, t] {
      for (size_t i = 0; i < 2000; ++i) ids[t * 2000 + i] = random_uuid4();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
}  // namespace vesk
