/*
 * Checks the question put to the user while a copy is running: the version that copy recorded is
 * arbitrary JSON, and only a non-empty text lets either version be named.
 */
#include "app/shell/close_question.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(CloseQuestion, NamesBothVersionsWhenTheRunningOneRecordedItsOwn) {
  struct Case {
    Json running;
    std::optional<std::string> mine;
    std::string first_line;
  };
  // Without a usable running version, such as null, "" or 12, this copy's known "1.3.0" is left
  // out too.
  const Case cases[] = {
      {"1.2.0", "1.3.0", "Vesk 1.2.0 is open. Close it to open Vesk 1.3.0?"},
      {"1.2.0", std::nullopt, "Vesk 1.2.0 is open. Close it to open Vesk?"},
      {nullptr, "1.3.0", "Vesk is open. Close it to continue?"},
      {"", "1.3.0", "Vesk is open. Close it to continue?"},
      {12, "1.3.0", "Vesk is open. Close it to continue?"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(close_question_text(c.running, c.mine),
              c.first_line + "\n\nDownloads and conversions in progress will stop.")
        << c.running.dump();
}

}  // namespace
}  // namespace vesk
