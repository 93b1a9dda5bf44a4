// The HTTP side of the workbench: a server that carries requests to Workbench::Handle and its
// answers back, and nothing more.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "workbench/workbench.h"

namespace httplib {
class Server;
}

namespace corvane::workbench {

class WebServer {
 public:
  explicit WebServer(Workbench& bench);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds to `address` and `port` (0: a free port) and tells the workbench; answers the port.
  // Fails with an InputError naming the address.
  int Bind(const std::string& address, int port);
  // Serves until Stop(), from any thread, has been called; then every request has been answered.
  void Listen();
  void Stop();

 private:
  Workbench& bench_;
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> listening_{false};  // Listen has begun
  std::atomic<bool> listened_{false};   // Listen has returned
  std::atomic<bool> stopping_{false};
};

// "http://ADDRESS:PORT/", with an IPv6 address in brackets.
std::string WebUrl(const std::string& address, int port);

}  // namespace corvane::workbench
