// The workbench over HTTP, through cpp-httplib.
#include "workbench/web_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace corvane::workbench {

namespace {

WebRequest ToWebRequest(const httplib::Request& request) {
  WebRequest out;
  out.method = request.method;
  out.path = request.path;
  for (const auto& [name, value] : request.params) out.query.emplace(name, value);
  out.host = request.get_header_value("Host");
  out.origin = request.get_header_value("Origin");
  out.contentType = request.get_header_value("Content-Type");
  out.body = request.body;
  return out;
}

void Answer(Workbench& bench, const httplib::Request& request, httplib::Response& response) {
  WebResponse answer = bench.Handle(ToWebRequest(request));
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_header("Content-Type", answer.contentType);
  response.body = std::move(answer.body);
}

}  // namespace

WebServer::WebServer(Workbench& bench)
    : bench_(bench), server_(std::make_unique<httplib::Server>()) {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Answer(bench_, request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  server_->Options(".*", handler);
  server_->set_payload_max_length(kWebBodyLimit);
  // Small answers go out at once, and one connection serves a whole session of the page.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000);
  // The library's own default also sets SO_REUSEPORT, with which a second server could bind
  // the same port and take half of the connections: a port in use must be refused instead.
  server_->set_socket_options([](socket_t socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  server_->set_read_timeout(10);
  server_->set_write_timeout(10);
  // What the server refuses before a handler sees the request (a body over the limit, a
  // malformed request line) is answered in the workbench's own form too.
  server_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                     httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const std::string message =
        response.status == 413
            ? "request body is larger than the limit of " + std::to_string(kWebBodyLimit) + " bytes"
            : std::string("request refused (HTTP ") + std::to_string(response.status) + ")";
    response.set_content("{\"error\":\"" + message + "\"}\n", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
}

WebServer::~WebServer() = default;

int WebServer::Bind(const std::string& address, int port) {
  errno = 0;
  const int bound = port == 0 ? server_->bind_to_any_port(address)
                              : (server_->bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    const std::string why = errno != 0 ? std::strerror(errno) : "the address cannot be used";
    throw InputError("cannot listen on " + WebUrl(address, port) + ": " + why);
  }
  bench_.SetAddress(address, bound);
  return bound;
}

void WebServer::Listen() {
  listening_ = true;
  if (!stopping_) server_->listen_after_bind();
  listened_ = true;
}

// The server only stops once it runs, so a stop that comes early waits for it to run, or for
// Listen to have seen the stop and returned.
void WebServer::Stop() {
  stopping_ = true;
  if (!listening_) return;
  while (!listened_ && !server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
}

std::string WebUrl(const std::string& address, int port) {
  const bool six = address.find(':') != std::string::npos;
  return "http://" + (six ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

}  // namespace corvane::workbench
