/*
 * Runs an httplib server on its own thread and answers from a table keyed by method and decoded
 * path. Each request of the registered methods is looked up, recorded, shown to the hook and only
 * then answered, by its handler or with 599. Canned, in-turn and stalled answers are all handlers
 * stored through route(). One mutex guards the table, the records, the hook and the stall flag,
 * and it is released before a handler or the hook runs.
 */
#include "fakes/http_server.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zt::fakes {
namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, so a char above 0x7F must pass through unsigned
  // char first.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string RecordedRequest::header(std::string name) const {
  // record() stores the names lower-cased, so lowering the asked name is enough to match
  // "Content-Type" with "content-type".
  auto it = headers.find(lower(std::move(name)));
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::has_header(std::string name) const {
  return headers.contains(lower(std::move(name)));
}

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) {
  start();
}

FakeHttpServer::FakeHttpServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {
  if (!server_->is_valid()) {
    std::fprintf(stderr, "fake http server: the TLS certificate or key did not load\n");
    std::abort();
  }
  start();
}

void FakeHttpServer::start() {
  // Every request goes through one dispatcher, so that the unscripted ones are seen too.
  auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
      // The handler is copied under the lock and called without it. Handlers made by
      // answer_in_turn() lock mutex_ themselves, so calling them from inside this block would
      // deadlock, and a slow handler would block the other requests.
      std::lock_guard guard(mutex_);
      auto it = routes_.find({request.method, request.path});
      if (it != routes_.end()) handler = it->second;
    }
    // Recording comes before the answer, so a test whose client has its reply already finds the
    // request in requests().
    record(request, static_cast<bool>(handler));
    if (!handler) {
      response.status = 599;
      response.set_content("unscripted request", "text/plain");
      return;
    }
    handler(request, response);
  };
  for (const char* pattern : {".*"}) {
    server_->Get(pattern, dispatch);
    server_->Post(pattern, dispatch);
    server_->Put(pattern, dispatch);
    server_->Patch(pattern, dispatch);
    server_->Delete(pattern, dispatch);
    server_->Options(pattern, dispatch);
  }
  // Pooled client connections must not hold the end of a test for the default five seconds.
  server_->set_keep_alive_timeout(1);
  // Answers leave at once: with Nagle on, a head and a body written apart wait for a delayed ACK.
  server_->set_tcp_nodelay(true);
  // Binding happens here and not on the new thread, so port_ and base_url() are valid once the
  // constructor returns.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "fake http server: cannot bind a loopback port\n");
    std::abort();
  }
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] {
    // The server's own threads are started from this one and take its name: a test that counts the
    // threads of the code under test leaves them out by it.
    pthread_setname_np(pthread_self(), kFakeHttpThreadName);
    server_->listen_after_bind();
  });
  // Connections that come early wait in the backlog, but a stop() before the accept loop runs would
  // be lost and the loop would never end: wait for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  // This must come before the join: a worker waiting in a stalled answer would otherwise never
  // return, and the listening thread could not finish while that worker is still running.
  release_stalls();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeHttpServer::record(const httplib::Request& request, bool scripted) {
  RecordedRequest r;
  r.method = request.method;
  r.path = request.path;
  r.target = request.target;
  // A target "/a?x=1&y=2" gives the query "x=1&y=2"; without a question mark the query stays
  // empty.
  const auto q = request.target.find('?');
  if (q != std::string::npos) r.query = request.target.substr(q + 1);
  for (const auto& [name, value] : request.headers) r.headers.emplace(lower(name), value);
  r.body = request.body;
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard guard(mutex_);
    if (!scripted) unscripted_.push_back(r);
    requests_.push_back(r);
    // The hook is copied out so that it runs unlocked and may itself call requests() or route().
    hook = on_request_;
  }
  if (hook) hook(r);
}

void FakeHttpServer::on_request(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard guard(mutex_);
  on_request_ = std::move(hook);
}

void FakeHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard guard(mutex_);
  // Assignment replaces an earlier handler for the same method and path, so a test can change an
  // answer midway; a request already dispatched finishes with its own copy.
  routes_[{method, path}] = std::move(handler);
}

void FakeHttpServer::answer(const std::string& method, const std::string& path, int status, std::string body,
                            std::string content_type) {
  route(method, path,
        [status, body = std::move(body), content_type = std::move(content_type)](
            const httplib::Request&, httplib::Response& response) {
          response.status = status;
          response.set_content(body, content_type);
        });
}

void FakeHttpServer::answer_in_turn(const std::string& method, const std::string& path,
                                    std::vector<CannedAnswer> answers) {
  // The list and the counter sit behind shared pointers because the dispatcher copies the handler
  // for each request. A counter held by value would start from 0 in every copy and repeat the
  // first answer.
  auto shared = std::make_shared<std::vector<CannedAnswer>>(std::move(answers));
  auto next = std::make_shared<std::size_t>(0);
  route(method, path, [this, shared, next](const httplib::Request&, httplib::Response& response) {
    CannedAnswer answer;
    {
      std::lock_guard guard(mutex_);
      if (shared->empty()) return;
      // With three answers, successive requests take the indexes 0, 1, 2, 2 and so on.
      answer = (*shared)[std::min(*next, shared->size() - 1)];
      ++*next;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (!answer.body.empty()) response.set_content(answer.body, answer.content_type);
  });
}

std::vector<RecordedRequest> FakeHttpServer::requests_to(const std::string& method,
                                                         const std::string& path) const {
  std::lock_guard guard(mutex_);
  std::vector<RecordedRequest> found;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) found.push_back(r);
  }
  return found;
}

void FakeHttpServer::stall(const std::string& method, const std::string& path, std::string first_bytes) {
  route(method, path,
        [this, first_bytes = std::move(first_bytes)](const httplib::Request&, httplib::Response& response) {
          response.status = 200;
          response.set_chunked_content_provider(
              "text/event-stream",
              [this, first_bytes, sent = false](std::size_t, httplib::DataSink& sink) mutable {
                // httplib calls the provider repeatedly for one response. The first call sends the
                // opening bytes and returns, so they reach the client; the second call is the one
                // that blocks.
                if (!sent) {
                  sent = true;
                  sink.write(first_bytes.data(), first_bytes.size());
                  return true;
                }
                std::unique_lock lock(mutex_);
                // The wait gives up mutex_, so other requests are still recorded and answered. The
                // flag is not reset after a release, so later stalls end right after their first
                // bytes.
                stall_cv_.wait(lock, [this] { return stalls_released_; });
                sink.done();
                return true;
              });
        });
}

void FakeHttpServer::release_stalls() {
  {
    std::lock_guard guard(mutex_);
    stalls_released_ = true;
  }
  stall_cv_.notify_all();
}

std::string FakeHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeHttpServer::unscripted() const {
  std::lock_guard guard(mutex_);
  return unscripted_;
}

}  // namespace zt::fakes
