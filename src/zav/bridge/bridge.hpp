// The local bridge: a small HTTP/1.1 server on 127.0.0.1 through which the maker's other programs
// on this PC find this one, prove it is the program they mean, read what it offers, call its tools
// and listen to its events.
//
// `bridge_start` binds a port the system picks, draws a fresh 32-byte key and publishes both in the
// shared keyring as "bridge:<app id>" {key, pid, port, version}. A client proves the server with the
// hello exchange (an HMAC of a fixed label and its nonce, keyed with the key text) and sends the key
// as a bearer token on every other request. One request per connection, which is closed after its
// reply; only the event stream ("/v1/events", a WebSocket) keeps its connection.
//
// Browsers are refused: any request with an Origin header, and any whose Host is not exactly
// "127.0.0.1:<port>", so a web page cannot reach the bridge by DNS rebinding either.
//
// Threads: one accept thread, one thread per connection (at most 32 at once). At the cap an event
// stream whose client has gone, else the oldest whose head is not yet whole, is closed to make
// room; when every one is busy with a request or a stream, the new connection is closed without a
// reply. A client that reconnects the moment it is closed therefore cannot keep the others out. The tool
// handler runs on connection threads, several at once. `stop` (also run when the Bridge is destroyed) ends
// and joins them all, so the handler's captures need only outlive the stop.
//
// A request head has `head_timeout` in all from the accept, whatever the pace of its bytes, and a
// call's body `body_timeout` from the end of its head plus a second per 64 KiB of it already kept
// (never for what its head declares), so a client that trickles its request holds its connection
// slot for a bounded time, and memory only for the bytes it sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/value.hpp"
#include "core/result.hpp"
#include "net/slots.hpp"
#include "net/stream.hpp"
#include "net/tcp.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "zav/bridge/events.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::bridge {

// Put in front of the nonce before the hello proof. Every client of the maker's family computes the
// proof with exactly these 17 bytes.
inline constexpr std::string_view kHelloLabel = "zav-bridge-hello:";
static_assert(kHelloLabel.size() == 17);

inline constexpr std::size_t kMaxBody = 1048576;
inline constexpr std::size_t kMaxConnections = 32;
inline constexpr std::size_t kMaxNonce = 128;  // Unicode scalar values

struct BridgeTool {
  std::string name;  // matched exactly
  std::string description;
  json::Value params;  // a schema object
  bool danger = false;
};

// (tool name as registered, args) -> result or an error text, passed on to the client unchanged.
using ToolResult = std::expected<json::Value, std::string>;
using ToolHandler = std::function<ToolResult(const std::string& tool, const json::Value& args)>;

struct BridgeOptions {
  net::Millis receive_timeout{10000};  // one wait for the client's next bytes
  net::Millis head_timeout{10000};     // the whole head, from the accept
  net::Millis body_timeout{10000};     // a whole body, from its head, plus 1 s per 64 KiB kept
  StreamTimings stream;
};

class Bridge {
 public:
  Bridge(std::string id, std::string version_text, std::vector<BridgeTool> tool_list,
         std::vector<std::string> event_names, std::string key_text, ToolHandler tool_handler,
         std::uint16_t listening_port, platform::Clock& wall_clock, BridgeOptions bridge_options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Closes the listener, ends every connection (open event streams included) and joins the accept
  // and connection threads. Once it returns, no tool handler runs and no request is served again.
  // Any thread but the bridge's own; a second call waits for the first and does nothing.
  void stop();
  // True from the start of `stop`: a call read after it is closed without running its tool.
  [[nodiscard]] bool stopping() const { return stopping_.load(); }

  const std::string app_id;
  const std::string version;
  const std::vector<BridgeTool> tools;
  const std::vector<std::string> events;
  const std::string key;  // 64 lower-case hex digits
  const ToolHandler handler;
  const std::uint16_t port;
  platform::Clock& clock;
  const BridgeOptions options;

  Subscribers subscribers;
  std::atomic<std::size_t> connections{0};

  // The listener and the threads that `bridge_start` starts (bridge.cpp).
  struct Runtime;
  std::unique_ptr<Runtime> runtime;

 private:
  std::atomic<bool> stopping_{false};
};

// Starts the bridge and its accept thread. Fails with the system's error text when the listener
// cannot be bound, or with the keyring's failure (the listener is then closed and nothing runs).
// The clock and the handler's captures must outlive the bridge's stop.
[[nodiscard]] Result<std::shared_ptr<Bridge>> bridge_start(
    std::string app_id, std::string version, std::vector<BridgeTool> tools, std::vector<std::string> events,
    ToolHandler handler, const keyring::Keyring& keyring, platform::Random& random,
    BridgeOptions options = {});

// Publishes an event to every open stream; never waits on a client.
void bridge_emit(Bridge& bridge, std::string_view name, const json::Value& data);

// How a connection's serving began: when it was accepted, and where to say that its head is whole
// and that it became an event stream.
struct ConnectionStart {
  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  net::SlotProgress* progress = nullptr;  // counts what the connection has sent of its request
  std::atomic<bool>* streaming = nullptr;
};

// How long a call's body may take from the end of its head once `kept` bytes of it have arrived.
[[nodiscard]] net::Millis bridge_body_time(net::Millis body_timeout, std::uint64_t kept);

// Serves one connection: the head, then the hello, the checks and the route.
void bridge_handle_connection(Bridge& bridge, net::TcpStream& connection, ConnectionStart start = {});

// HMAC-SHA256 (RFC 2104) as 64 lower-case hex digits.
[[nodiscard]] std::string bridge_hmac_sha256(std::string_view key, std::string_view message);

// The hello proof for a raw request target.
[[nodiscard]] std::string bridge_hello_proof(std::string_view key, std::string_view target);

[[nodiscard]] json::Value bridge_manifest(const Bridge& bridge);
[[nodiscard]] json::Value bridge_tool_to_json(const BridgeTool& tool);

// One whole reply: the fixed head and the compact JSON body.
[[nodiscard]] std::string bridge_reply_text(int status, const json::Value& body);
void bridge_write_reply(net::Stream& connection, int status, const json::Value& body);

}  // namespace zt::bridge
