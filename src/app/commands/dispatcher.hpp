// The command table and the dispatch of one call from a page.
//
// A name is matched exactly (byte for byte, case counts, nothing trimmed); a name the table does
// not hold is left to the shell, which answers "Command <name> not found". A synchronous command
// takes its arguments and runs on the thread that delivered the call (the IPC thread) and answers
// before dispatch returns. An asynchronous one is moved, unread, into a task on the worker pool and
// dispatch returns at once: the task takes the arguments, hands what blocks to the blocking pool,
// gets the result back on a worker and answers the call itself. Nothing waits for or cancels a task.
//
// The table is generic over the context its bodies get (the application's, or a test's).
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/arguments.hpp"
#include "app/commands/task_pools.hpp"
#include "platform/shell/commands.hpp"

namespace zt::app::commands {

using platform::shell::Answer;
using platform::shell::Call;
using platform::shell::Reply;

// One asynchronous call, from the task that took it over to its answer.
class AsyncCall {
 public:
  AsyncCall(Call call, Reply reply, TaskPools& pools)
      : call_(std::move(call)), arguments_(call_.command, call_), reply_(std::move(reply)), pools_(pools) {}

  [[nodiscard]] const Call& call() const { return call_; }
  [[nodiscard]] const Arguments& arguments() const { return arguments_; }
  [[nodiscard]] Reply& reply() { return reply_; }

  // Runs `job()` on the blocking pool, then `then(std::optional<result>, Reply&)` on a worker. The
  // optional is empty when the job failed to deliver (it threw). The worker that runs this task is
  // free again as soon as it returns.
  template <class Job, class Then>
  void run_blocking(Job job, Then then) && {
    using Result = std::invoke_result_t<Job&>;
    TaskPools& pools = pools_;
    pools.blocking.post(
        [&pools, job = std::move(job), then = std::move(then), reply = std::move(reply_)]() mutable {
          std::optional<Result> result;
          try {
            result.emplace(job());
          } catch (const std::exception&) {
            result.reset();
          }
          pools.workers.post([then = std::move(then), result = std::move(result),
                              reply = std::move(reply)]() mutable { then(std::move(result), reply); });
        });
  }

 private:
  Call call_;
  Arguments arguments_;
  Reply reply_;
  TaskPools& pools_;
};

template <class Context>
class CommandTable {
 public:
  // Takes its arguments from `arguments` and gives the JSON text of its result or the error text.
  using SyncBody = std::function<Answer(Context&, const Arguments&, const Call&)>;
  // Answers `task.reply()` exactly once, now or later.
  using AsyncBody = std::function<void(Context&, AsyncCall task)>;

  void add_sync(std::string name, SyncBody body) {
    entries_.insert_or_assign(std::move(name), Entry{std::move(body), {}});
  }
  void add_async(std::string name, AsyncBody body) {
    entries_.insert_or_assign(std::move(name), Entry{{}, std::move(body)});
  }

  [[nodiscard]] bool has(std::string_view name) const { return entries_.find(name) != entries_.end(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  // The IPC thread, once per call. False for a name the table does not hold (the reply untouched).
  bool dispatch(Context& context, TaskPools& pools, Call& call, Reply& reply) const {
    const auto entry = entries_.find(call.command);
    if (entry == entries_.end()) return false;
    if (entry->second.sync) {
      const Arguments arguments(call.command, call);
      reply.send(entry->second.sync(context, arguments, call));
      return true;
    }
    pools.workers.post([&context, &pools, body = entry->second.async, call = std::move(call),
                        reply = std::move(reply)]() mutable {
      body(context, AsyncCall(std::move(call), std::move(reply), pools));
    });
    return true;
  }

  // The shell's dispatcher over this table. The table, the context and the pools must outlive it.
  [[nodiscard]] platform::shell::Dispatcher dispatcher(Context& context, TaskPools& pools) const {
    return
        [this, &context, &pools](Call& call, Reply& reply) { return dispatch(context, pools, call, reply); };
  }

 private:
  struct Entry {
    SyncBody sync;
    AsyncBody async;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zt::app::commands
