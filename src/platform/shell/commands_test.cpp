/*
 * Checks that a reply delivers one answer whichever way it ends, by collecting what its sink
 * receives, and checks the not-found text.
 */
#include "platform/shell/commands.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zt::platform::shell {
namespace {

TEST(Reply, AnswersExactlyOnce) {
  std::vector<Answer> got;
  {
    Reply reply("counts", [&](Answer a) { got.push_back(std::move(a)); });
    reply.answer(R"({"actions":0})");
    // Ignored, since the first answer emptied the sink.
    reply.fail("too late");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Answer(R"({"actions":0})"));
}

TEST(Reply, LostReplyAnswersAFailure) {
  std::vector<Answer> got;
  auto sink = [&](Answer a) { got.push_back(std::move(a)); };
  {
    Reply first("pick_program", sink);
    Reply moved = std::move(first);  // the moved-from one owes nothing
    Reply other("counts", sink);
    // Overwriting other sends the failure for counts at once; pick_program now lives in other and
    // fails only when the scope closes, which fixes the order of got.
    other = std::move(moved);  // the overwritten one answers for itself
    EXPECT_EQ(got.size(), 1u);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Answer(std::unexpected("Command counts got no answer")));
  EXPECT_EQ(got[1], Answer(std::unexpected("Command pick_program got no answer")));
}

TEST(Reply, NotFoundText) {
  EXPECT_EQ(command_not_found_text("Kill"), "Command Kill not found");
}

}  // namespace
}  // namespace zt::platform::shell
