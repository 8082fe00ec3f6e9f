#include "app/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zt::app::commands {
namespace {

using platform::shell::RawBody;

// Stand-ins with the argument lists of real commands; each answers what it was given.
struct TestContext {
  // Counts how often the "kill" body really ran, which its constant answer "null" could not show.
  std::atomic<int> kills{0};
};

// The argument readers return an expected that holds an optional, so callers check the outer layer
// for an error and pass the inner one here. A missing key and an explicit null both end up as
// "absent"; 3 gives "3".
std::string show(const std::optional<std::uint64_t>& n) {
  return n ? std::to_string(*n) : "absent";
}
std::string show(const std::optional<bool>& b) {
  return b ? (*b ? "true" : "false") : "absent";
}

CommandTable<TestContext> test_table() {
  CommandTable<TestContext> table;
  table.add_sync("kill", [](TestContext& c, const Arguments&, const Call&) -> Answer {
    ++c.kills;
    return Answer("null");
  });
  // Arguments are taken in order and the first failure is returned unchanged, so the error text
  // the cases compare is exactly what the argument reader produced. On success std::to_string
  // prints six decimals: 100 with an empty text becomes "100.000000|".
  table.add_sync("test_amount", [](TestContext&, const Arguments& a, const Call&) -> Answer {
    auto amount = a.number("amount");
    if (!amount) return std::unexpected(amount.error());
    auto text = a.text("text");
    if (!text) return std::unexpected(text.error());
    return Answer("\"" + std::to_string(*amount) + "|" + *text + "\"");
  });
  // Two required texts, so a payload lacking both shows which one is reported: `{}` fails on
  // `text`, and `speaker` is never looked at.
  table.add_sync("tts_test", [](TestContext&, const Arguments& a, const Call&) -> Answer {
    auto text = a.text("text");
    if (!text) return std::unexpected(text.error());
    auto speaker = a.text("speaker");
    if (!speaker) return std::unexpected(speaker.error());
    return Answer("null");
  });
  table.add_sync("music_cmd", [](TestContext&, const Arguments& a, const Call&) -> Answer {
    auto action = a.text("action");
    if (!action) return std::unexpected(action.error());
    auto n = a.optional_unsigned_integer("n");
    if (!n) return std::unexpected(n.error());
    return Answer("\"" + *action + " n=" + show(*n) + "\"");
  });
  table.add_sync("twitch_logout", [](TestContext&, const Arguments& a, const Call&) -> Answer {
    auto everywhere = a.optional_yes_no("everywhere");
    if (!everywhere) return std::unexpected(everywhere.error());
    return Answer("\"everywhere=" + show(*everywhere) + "\"");
  });
  // The id list is copied into the job because the task, and the arguments inside it, may be gone
  // by the time the blocking pool runs it. A bad list is answered straight from the worker and no
  // job is posted.
  table.add_async("installed_steam", [](TestContext&, AsyncCall task) {
    auto ids = task.arguments().id_list("ids");
    if (!ids) return task.reply().fail(ids.error());
    std::move(task).run_blocking(
        [ids = *ids] {
          std::string kept;
          for (std::uint32_t id : ids) {
            // Only 570 counts as installed and repeats are kept: 570, 999999999, 570 gives
            // [570,570], while an empty list gives [].
            if (id != 570) continue;
            kept += kept.empty() ? "" : ",";
            kept += std::to_string(id);
          }
          return "[" + kept + "]";
        },
        [](std::optional<std::string> result, Reply& reply) { reply.answer(result.value_or("[]")); });
  });
  table.add_async("broken_job", [](TestContext&, AsyncCall task) {
    // The job's return type is spelled out because a body that only throws would deduce void, and
    // run_blocking needs a type it can put in an optional. The exception is caught there, so the
    // continuation gets an empty optional and answers the default.
    std::move(task).run_blocking(
        []() -> int { throw std::runtime_error("gone"); },
        [](std::optional<int> result, Reply& reply) { reply.answer(result ? "1" : "\"default\""); });
  });
  return table;
}

// When `handled` is false, `answer` is just its default value and says nothing about the call.
struct Outcome {
  bool handled = false;
  Answer answer;
};

// Dispatches one call and blocks until it is answered. A synchronous command has fulfilled the
// promise before dispatch returns; an asynchronous one does so later from another thread. The Call
// is built afresh here because dispatch moves it into the task for asynchronous commands.
Outcome call(const CommandTable<TestContext>& table, TestContext& context, TaskPools& pools,
             std::string command, std::variant<std::string, RawBody> payload) {
  // Declared before the reply, so it is destroyed after it: a reply that sends something while
  // being destroyed still finds the promise alive.
  std::promise<Answer> answered;
  auto future = answered.get_future();
  Call c{"main", command, std::move(payload)};
  Reply reply(command, [&answered](Answer a) { answered.set_value(std::move(a)); });
  Outcome outcome;
  outcome.handled = table.dispatch(context, pools, c, reply);
  // Nobody has answered an unknown name at this point, so waiting on the future would only run
  // into the timeout.
  if (!outcome.handled) return outcome;
  EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << command;
  outcome.answer = future.get();
  return outcome;
}

// One row of the table test. `what` labels a failed expectation, and `answer` is compared only for
// rows that expect the name to be handled.
struct Case {
  const char* what;
  std::string command;
  std::variant<std::string, RawBody> payload;
  bool handled;
  Answer answer;
};

Answer ok(std::string json) {
  return Answer(std::move(json));
}
Answer err(std::string text) {
  return std::unexpected(std::move(text));
}

TEST(Dispatcher, AnswersEachCaseAsThePageExpects) {
  const RawBody bytes{"\x89PNG", {{"x-ext", "png"}}};
  // The rows share one context, so adding or removing a handled "kill" row changes the total
  // checked at the end. The 32-bit row uses 4294967296, one more than the largest value an
  // unsigned 32-bit id can hold.
  const std::vector<Case> cases = {
      {"exact name", "kill", "{}", true, ok("null")},
      {"capital letter", "Kill", "{}", false, {}},
      {"trailing blank", "kill ", "{}", false, {}},
      {"no payload arguments: an array", "kill", "[1,2]", true, ok("null")},
      {"no payload arguments: raw bytes", "kill", bytes, true, ok("null")},
      {"no payload arguments: nothing", "kill", "", true, ok("null")},
      {"integer for a number", "test_amount", R"({"amount":100,"text":""})", true, ok("\"100.000000|\"")},
      {"string for a number", "test_amount", R"({"amount":"100","text":""})", true,
       err("invalid args `amount` for command `test_amount`: invalid type: string \"100\", expected f64")},
      {"missing key", "test_amount", R"({"amount":5})", true,
       err("invalid args `text` for command `test_amount`: command test_amount missing required key text")},
      {"null for a required text", "test_amount", R"({"amount":5,"text":null})", true,
       err("invalid args `text` for command `test_amount`: invalid type: null, expected a string")},
      {"first argument decides", "tts_test", "{}", true,
       err("invalid args `text` for command `tts_test`: command tts_test missing required key text")},
      {"array payload", "tts_test", R"(["a","b"])", true,
       err("invalid args `text` for command `tts_test`: command tts_test missing required key text")},
      {"raw bytes for a required argument", "tts_test", bytes, true,
       err("invalid args `text` for command `tts_test`: command tts_test expected a value for key text but "
           "the "
           "IPC call used a bytes payload")},
      {"null optional", "music_cmd", R"({"action":"skip","n":null})", true, ok("\"skip n=absent\"")},
      {"unsigned optional", "music_cmd", R"({"action":"skip","n":3})", true, ok("\"skip n=3\"")},
      {"negative unsigned", "music_cmd", R"({"action":"skip","n":-1})", true,
       err("invalid args `n` for command `music_cmd`: invalid value: integer `-1`, expected u64")},
      {"fractional unsigned", "music_cmd", R"({"action":"skip","n":1.5})", true,
       err("invalid args `n` for command `music_cmd`: invalid type: floating point `1.5`, expected u64")},
      {"optional in raw bytes", "twitch_logout", bytes, true,
       err("invalid args `everywhere` for command `twitch_logout`: command twitch_logout expected a value "
           "for key "
           "everywhere but the IPC call used a bytes payload")},
      {"empty object, optional absent", "twitch_logout", "{}", true, ok("\"everywhere=absent\"")},
      {"array, optional absent", "twitch_logout", "[]", true, ok("\"everywhere=absent\"")},
      {"extra keys ignored", "twitch_logout", R"({"st":1,"app":"x","window":null,"everywhere":true})", true,
       ok("\"everywhere=true\"")},
      {"payload that is no JSON", "test_amount", "{\"amount\":", true,
       err("invalid args `amount` for command `test_amount`: EOF while parsing a value at line 1 column 10")},
      {"payload that is no UTF-8", "test_amount", "{\"amount\":1,\"text\":\"\xff\"}", true,
       err("invalid args `amount` for command `test_amount`: the payload is not valid UTF-8")},
      {"async: id list", "installed_steam", R"({"ids":[570,999999999,570]})", true, ok("[570,570]")},
      {"async: empty list", "installed_steam", R"({"ids":[]})", true, ok("[]")},
      {"async: text for a list", "installed_steam", R"({"ids":"570"})", true,
       err("invalid args `ids` for command `installed_steam`: invalid type: string \"570\", expected a "
           "sequence")},
      {"async: id beyond 32 bits", "installed_steam", R"({"ids":[4294967296]})", true,
       err("invalid args `ids` for command `installed_steam`: invalid value: integer `4294967296`, expected "
           "u32")},
      {"async: a job that fails gives the default", "broken_job", "{}", true, ok("\"default\"")},
  };

  const auto table = test_table();
  // Created before the pools and so destroyed after them, since queued tasks keep a reference to
  // it.
  TestContext context;
  TaskPools pools;
  for (const Case& c : cases) {
    const Outcome outcome = call(table, context, pools, c.command, c.payload);
    EXPECT_EQ(outcome.handled, c.handled) << c.what;
    if (c.handled && outcome.handled) {
      EXPECT_EQ(outcome.answer, c.answer) << c.what;
    }
  }
  // Four rows reach the body: the exact name with an object, an array, raw bytes and an empty
  // payload. "Kill" and "kill " must not add to it.
  EXPECT_EQ(context.kills.load(), 4);
}

TEST(Dispatcher, AnUnknownNameLeavesTheReplyToTheShell) {
  const auto table = test_table();
  TestContext context;
  TaskPools pools;
  std::vector<Answer> answers;
  {
    Call c{"main", "Kill", std::string("{}")};
    Reply reply("Kill", [&answers](Answer a) { answers.push_back(std::move(a)); });
    EXPECT_FALSE(table.dispatch(context, pools, c, reply));
    // A false result must leave the reply unused, so that the caller can still send its own
    // message through it.
    EXPECT_FALSE(reply.answered());
  }
  EXPECT_EQ(context.kills.load(), 0);
}

// A slow job on the blocking pool holds up neither the IPC thread nor the other tasks.
TEST(Dispatcher, AsynchronousCallsAnswerInTheOrderTheyFinish) {
  CommandTable<TestContext> table;
  std::promise<void> release;
  // A shared future can be copied, which the body needs: it is stored in a std::function and
  // copied again for each dispatch. A plain future could only be moved.
  std::shared_future<void> released = release.get_future().share();
  table.add_async("slow", [released](TestContext&, AsyncCall task) {
    // The comma expression waits first and then yields 1, because a job has to return a value.
    std::move(task).run_blocking([released] { return released.wait(), 1; },
                                 [](std::optional<int>, Reply& reply) { reply.answer("\"slow\""); });
  });
  table.add_async("fast", [](TestContext&, AsyncCall task) {
    std::move(task).run_blocking([] { return 2; },
                                 [](std::optional<int>, Reply& reply) { reply.answer("\"fast\""); });
  });
  TestContext context;
  TaskPools pools;
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> both;
  // Called from worker threads, hence the lock around `order`. The promise is fulfilled by the
  // second answer only; fulfilling it twice would throw.
  auto sink = [&](Answer a) {
    std::lock_guard lock(mutex);
    order.push_back(*a);
    if (order.size() == 2) both.set_value();
  };
  Call slow{"main", "slow", std::string("{}")};
  Reply slow_reply("slow", sink);
  ASSERT_TRUE(table.dispatch(context, pools, slow, slow_reply));
  Call fast{"main", "fast", std::string("{}")};
  Reply fast_reply("fast", sink);
  ASSERT_TRUE(table.dispatch(context, pools, fast, fast_reply));
  {
    // Only the fast one can have answered while the slow job is held.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!order.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(order, std::vector<std::string>{"\"fast\""});
  }
  // Until here the slow job cannot finish, which makes the order certain rather than a matter of
  // timing.
  release.set_value();
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Read without the lock: the promise is fulfilled after the second entry is added, so both
  // writes are visible once the wait succeeds.
  EXPECT_EQ(order, (std::vector<std::string>{"\"fast\"", "\"slow\""}));
}

// Ending the pools while a job still runs: the job's call is answered (as unanswered), nothing is
// left posting into a pool that is gone.
TEST(Dispatcher, EndingThePoolsAnswersTheCallsStillInFlight) {
  CommandTable<TestContext> table;
  std::promise<void> started;
  table.add_async("slow", [&started](TestContext&, AsyncCall task) {
    std::move(task).run_blocking(
        [&started] {
          started.set_value();
          // Keeps the job busy long enough for the pools to be torn down while it is still
          // running.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return 1;
        },
        [](std::optional<int>, Reply& reply) { reply.answer("1"); });
  });
  TestContext context;
  // Lives outside the block because the answer may arrive while the pools are being destroyed.
  std::promise<Answer> answered;
  {
    TaskPools pools;
    Call c{"main", "slow", std::string("{}")};
    Reply reply("slow", [&answered](Answer a) { answered.set_value(std::move(a)); });
    ASSERT_TRUE(table.dispatch(context, pools, c, reply));
    // Without this wait the block could end before the job had started, and the test would cover a
    // queued job instead of a running one.
    started.get_future().wait();
  }
  const Answer answer = answered.get_future().get();
  // The job itself returns normally, but its continuation must not deliver "1": the call is
  // expected to end with the error of a reply that was never answered.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command slow got no answer");
}

}  // namespace
}  // namespace zt::app::commands
