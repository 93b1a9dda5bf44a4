// The HTTP side of the workbench: a server that carries requests to Workbench::Handle and its
// answers back, and streams the workbench's events to every open page.
//
// It is made for clients that misbehave: one thread does all the socket work without ever
// waiting on a client, so a client that sends a byte a second holds no thread; the handlers run
// on a few threads of their own. Every request has a deadline for its headers and body together,
// its headers a cap on their size and count, and its body a cap that depends on the route;
// connections are capped per client address and in all, and one that is idle between requests
// is closed. Stop() ends every connection at once, whatever its client does.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "workbench/workbench.h"

namespace corvane::workbench {

// How long a stop waits for the handlers that are answering requests.
inline constexpr std::chrono::milliseconds kStopGrace{1500};

struct ServerLimits {
  std::chrono::milliseconds requestDeadline{15000};  // a request's headers and body, together
  std::chrono::milliseconds idleLimit{10000};        // a kept-alive connection with nothing asked
  std::chrono::milliseconds writeDeadline{30000};    // for the client to take up an answer
  std::size_t headerBytes = 64u << 10;               // all the header lines of one request
  std::size_t headerCount = 100;                     // header fields of one request
  std::size_t connectionsPerClient = 64;             // open connections of one client address
  std::size_t connections = 512;                     // open connections in all
  // Request bodies held in memory at once, over all connections; a body that does not fit
  // waits for none and is refused with 503.
  std::size_t bodyBytesInFlight = 4 * kSceneBodyLimit;
  int handlerThreads = 4;  // requests answered at once (those of the scene one after another)
};

class WebServer {
 public:
  explicit WebServer(Workbench& bench, ServerLimits limits = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds to `address` and `port` (0: a free port) and tells the workbench; answers the port.
  // Fails with an InputError naming the address.
  int Bind(const std::string& address, int port);
  // Serves until Stop(), from any thread, has been called; then every connection is closed.
  // Answers whether every handler has returned too: a handler still busy (a large scene being
  // read) after kStopGrace is left to the caller, who may end the process without waiting.
  bool Listen();
  void Stop();

  // Connections open now (for tests).
  std::size_t OpenConnections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// "http://ADDRESS:PORT/", with an IPv6 address in brackets.
std::string WebUrl(const std::string& address, int port);

}  // namespace corvane::workbench
