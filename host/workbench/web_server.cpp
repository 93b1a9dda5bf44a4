// The workbench over HTTP, through Boost.Beast on Asio: one thread for every socket, a few for the
// handlers.
#include "workbench/web_server.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "support/input_error.h"

namespace corvane::workbench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// An answer refused before the handlers see the request, in the workbench's own form.
std::string ErrorBody(const std::string& message) {
  std::string body = "{\"error\":\"";
  for (const char c : message) {
    if (c == '"' || c == '\\') body += '\\';
    body += c;
  }
  return body + "\"}\n";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded (and '+' as a space in a query); a malformed escape stays as it is.
std::string Decode(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += query && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

void SplitTarget(std::string_view target, WebRequest& request) {
  const std::size_t mark = target.find('?');
  request.path = Decode(target.substr(0, mark), false);
  if (mark == std::string_view::npos) return;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      request.query.emplace(Decode(pair.substr(0, eq), true),
                            eq == std::string_view::npos ? "" : Decode(pair.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace

class WebServer::Impl {
 public:
  Impl(Workbench& bench, ServerLimits limits)
      : bench(bench), limits(limits), acceptor(io), handlers(std::max(1, limits.handlerThreads)) {}

  class Connection;

  Workbench& bench;
  const ServerLimits limits;
  asio::io_context io{1};
  tcp::acceptor acceptor;
  asio::thread_pool handlers;
  std::atomic<bool> stopping{false};
  std::atomic<bool> listening{false};
  // Handlers answering now, for a stop that waits a while for them.
  std::mutex busyMutex;
  std::condition_variable idle;
  int busy = 0;

  // Touched on the socket thread only.
  std::set<std::shared_ptr<Connection>> open;
  std::map<std::string, std::size_t> perClient;
  std::size_t bodyBytes = 0;  // bodies being read or answered
  std::atomic<std::size_t> openCount{0};

  void Accept();
  void Shutdown();
};

// One client connection: requests read one after another, each answered before the next is
// read; or, once it has asked for the events, a stream of them.
class WebServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket, std::string client)
      : server_(server), stream_(std::move(socket)), client_(std::move(client)) {}

  const std::string& Client() const { return client_; }

  void Start() { WaitForRequest(); }

  // Closes the socket; whatever is on its way ends with an error and lets go of the connection.
  void Close() {
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // From any thread: an event for a page that listens.
  void Push(std::string text) {
    asio::post(server_.io, [self = shared_from_this(), text = std::move(text)]() mutable {
      self->QueueEvent(std::move(text));
    });
  }

  // Refuses a connection over the caps with one short answer.
  void Refuse(const std::string& message) {
    auto response =
        std::make_shared<http::response<http::string_body>>(http::status::service_unavailable, 11);
    response->set(http::field::content_type, "application/json; charset=utf-8");
    response->set(http::field::retry_after, "1");
    response->body() = ErrorBody(message);
    response->keep_alive(false);
    response->prepare_payload();
    stream_.expires_after(std::chrono::seconds(1));
    http::async_write(
        stream_, *response,
        [self = shared_from_this(), response](beast::error_code, std::size_t) { self->Finish(); });
  }

 private:
  // Between requests a connection may be idle for a while; from the first byte of a request on,
  // its headers and body must all have arrived within the request deadline.
  void WaitForRequest() {
    if (closed_) return Finish();
    if (buffer_.size() > 0) return ReadHeader();
    stream_.expires_after(server_.limits.idleLimit);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t got) {
                              if (ec) return self->Finish();
                              self->buffer_.commit(got);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headerBytes));
    // The route's own limit is known once the target is read; until then, the largest.
    parser_->body_limit(kSceneBodyLimit);
    stream_.expires_after(server_.limits.requestDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return Fail(http::status::request_header_fields_too_large,
                  "request headers are larger than the limit of " +
                      std::to_string(server_.limits.headerBytes) + " bytes");
    }
    if (ec == http::error::body_limit) {
      return Fail(http::status::payload_too_large, "request body is larger than the limit of " +
                                                       std::to_string(kSceneBodyLimit) + " bytes");
    }
    if (ec) {
      // A timeout or a closed connection has nobody to answer; bytes that are not HTTP get 400.
      if (ec == beast::error::timeout || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
          ec == http::error::end_of_stream || closed_) {
        return Finish();
      }
      return Fail(http::status::bad_request, "malformed request: " + ec.message());
    }
    const auto& header = parser_->get();
    std::size_t fields = 0;
    for (auto it = header.begin(); it != header.end(); ++it) ++fields;
    if (fields > server_.limits.headerCount) {
      return Fail(http::status::request_header_fields_too_large,
                  "request has " + std::to_string(fields) + " header fields, more than the " +
                      std::to_string(server_.limits.headerCount) + " served");
    }
    for (const http::field field : {http::field::host, http::field::origin}) {
      if (header.count(field) > 1) {
        return Fail(http::status::bad_request,
                    "request names its " + std::string(http::to_string(field)) + " twice");
      }
    }

    // The body may be as large as its route takes, and must fit into what all bodies may hold.
    const std::string_view target(header.target().data(), header.target().size());
    const std::size_t limit = BodyLimit(Decode(target.substr(0, target.find('?')), false));
    const boost::optional<std::uint64_t> length = parser_->content_length();
    if (length && *length > limit) {
      return Fail(http::status::payload_too_large, "request body of " + std::to_string(*length) +
                                                       " bytes is larger than the limit of " +
                                                       std::to_string(limit) + " bytes");
    }
    const std::size_t reserve =
        length ? static_cast<std::size_t>(*length) : (parser_->chunked() ? limit : 0);
    if (server_.bodyBytes + reserve > server_.limits.bodyBytesInFlight) {
      return Fail(http::status::service_unavailable,
                  "the server is reading other large requests; try again");
    }
    reserved_ = reserve;
    bodyLimit_ = limit;
    server_.bodyBytes += reserve;
    parser_->body_limit(limit);
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *go,
                        [self = shared_from_this(), go](beast::error_code e, std::size_t) {
                          if (e) return self->Finish();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      return Fail(http::status::payload_too_large, "request body is larger than the limit of " +
                                                       std::to_string(bodyLimit_) + " bytes");
    }
    if (ec == beast::error::timeout) {
      return Fail(http::status::request_timeout, "request took longer than the deadline");
    }
    if (ec) return Finish();
    stream_.expires_never();
    Answer();
  }

  void Answer() {
    http::request<http::string_body> message = parser_->release();
    parser_.reset();
    auto request = std::make_shared<WebRequest>();
    request->method = std::string(message.method_string());
    SplitTarget(std::string_view(message.target().data(), message.target().size()), *request);
    const auto text = [&](http::field field) {
      const auto it = message.find(field);
      return it == message.end() ? std::string() : std::string(it->value());
    };
    request->host = text(http::field::host);
    request->origin = text(http::field::origin);
    request->hasOrigin = message.find(http::field::origin) != message.end();
    request->contentType = text(http::field::content_type);
    if (const auto it = message.find("X-Corvane-Client"); it != message.end()) {
      request->client = std::string(it->value());
    }
    request->peer = client_;
    request->body = std::move(message.body());
    const bool keepAlive = message.keep_alive();
    const bool head = message.method() == http::verb::head;
    const std::size_t bodySize = request->body.size();
    std::weak_ptr<Connection> weak = shared_from_this();
    request->push = [weak](std::string event) {
      if (auto self = weak.lock()) self->Push(std::move(event));
    };
    {
      std::lock_guard<std::mutex> lock(server_.busyMutex);
      ++server_.busy;
    }
    asio::post(server_.handlers, [self = shared_from_this(), request, keepAlive, head, bodySize] {
      struct Done {
        Impl& server;
        ~Done() {
          std::lock_guard<std::mutex> lock(server.busyMutex);
          if (--server.busy == 0) server.idle.notify_all();
        }
      } done{self->server_};
      auto answer = std::make_shared<WebResponse>(self->server_.bench.Handle(*request));
      request->body.clear();
      request->body.shrink_to_fit();
#if defined(__GLIBC__)
      // A large body and what it built go back to the system, not into a thread's pool.
      if (bodySize > (1u << 20)) malloc_trim(0);
#endif
      asio::post(self->server_.io,
                 [self, answer, keepAlive, head] { self->Send(*answer, keepAlive, head); });
    });
  }

  void Send(WebResponse& answer, bool keepAlive, bool head) {
    server_.bodyBytes -= reserved_;
    reserved_ = 0;
    if (closed_) return Finish();
    if (answer.subscription != 0) return StartEvents(answer);
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), 11);
    for (const auto& [name, value] : answer.headers) response->insert(name, value);
    response->set(http::field::content_type, answer.contentType);
    response->keep_alive(keepAlive && !server_.stopping);
    const std::size_t length = answer.body.size();
    if (!head) response->body() = std::move(answer.body);
    response->content_length(length);
    stream_.expires_after(server_.limits.writeDeadline);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) return self->Finish();
                        self->WaitForRequest();
                      });
  }

  // An answer to a request that is not read to its end: then the connection closes, after the
  // client has had a moment to take the answer.
  void Fail(http::status status, const std::string& message) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, "application/json; charset=utf-8");
    response->set("X-Content-Type-Options", "nosniff");
    response->body() = ErrorBody(message);
    response->keep_alive(false);
    response->prepare_payload();
    stream_.expires_after(server_.limits.writeDeadline);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec) return self->Finish();
                        self->Drain();
                      });
  }

  // Whatever the client still sends after a refusal is read and dropped for a short while, so
  // that closing does not reset the connection before the client has read the answer.
  void Drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::milliseconds(500));
    DrainSome();
  }
  void DrainSome() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16384),
                            [self = shared_from_this()](beast::error_code ec, std::size_t got) {
                              self->drained_ += got;
                              if (ec || self->drained_ > (1u << 20)) return self->Finish();
                              self->DrainSome();
                            });
  }

  // ---- Events: the page's stream of changes ----

  void StartEvents(const WebResponse& answer) {
    subscription_ = answer.subscription;
    std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n\r\n";
    QueueEvent(header + answer.body);
  }

  void QueueEvent(std::string text) {
    if (closed_) return;
    queuedBytes_ += text.size();
    // A page that takes no events falls behind; it is closed (its browser opens a new stream
    // and asks for what it missed) rather than held in memory.
    if (queuedBytes_ > (4u << 20)) return Close();
    events_.push_back(std::move(text));
    if (events_.size() == 1) WriteEvent();
  }

  void WriteEvent() {
    stream_.expires_after(server_.limits.writeDeadline);
    asio::async_write(stream_, asio::buffer(events_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->Finish();
                        self->queuedBytes_ -= self->events_.front().size();
                        self->events_.pop_front();
                        if (!self->events_.empty()) {
                          self->WriteEvent();
                        } else {
                          self->stream_.expires_never();
                        }
                      });
    if (!reading_) WatchForClose();
  }

  // A stream's client sends nothing more; reading tells when it has gone.
  void WatchForClose() {
    reading_ = true;
    buffer_.clear();
    stream_.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->Finish();
          char sink[256];
          beast::error_code e;
          const std::size_t got = self->stream_.socket().read_some(asio::buffer(sink), e);
          if (e || got == 0) return self->Finish();
          self->WatchForClose();
        });
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    server_.bodyBytes -= reserved_;
    reserved_ = 0;
    if (subscription_ != 0) server_.bench.Unsubscribe(subscription_);
    Close();
    auto self = shared_from_this();
    server_.open.erase(self);
    if (auto it = server_.perClient.find(client_); it != server_.perClient.end()) {
      if (--it->second == 0) server_.perClient.erase(it);
    }
    --server_.openCount;
  }

  Impl& server_;
  beast::tcp_stream stream_;
  std::string client_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::size_t reserved_ = 0;
  std::size_t bodyLimit_ = 0;
  std::size_t drained_ = 0;
  std::uint64_t subscription_ = 0;
  std::deque<std::string> events_;
  std::size_t queuedBytes_ = 0;
  bool reading_ = false;
  bool closed_ = false;
  bool finished_ = false;
};

void WebServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (!ec) {
      beast::error_code e;
      const tcp::endpoint peer = socket.remote_endpoint(e);
      socket.set_option(tcp::no_delay(true), e);
      const std::string client = e ? std::string("?") : peer.address().to_string();
      auto connection = std::make_shared<Connection>(*this, std::move(socket), client);
      open.insert(connection);
      ++openCount;
      std::size_t& mine = perClient[client];
      ++mine;
      if (open.size() > limits.connections) {
        connection->Refuse("the server has " + std::to_string(limits.connections) +
                           " connections open, as many as it takes");
      } else if (mine > limits.connectionsPerClient) {
        connection->Refuse("this client has " + std::to_string(limits.connectionsPerClient) +
                           " connections open, as many as one client may");
      } else {
        connection->Start();
      }
    }
    Accept();
  });
}

void WebServer::Impl::Shutdown() {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  // Copied: closing lets connections go, which changes the set.
  const std::vector<std::shared_ptr<Connection>> all(open.begin(), open.end());
  for (const auto& connection : all) connection->Close();
}

WebServer::WebServer(Workbench& bench, ServerLimits limits)
    : impl_(std::make_unique<Impl>(bench, limits)) {}

WebServer::~WebServer() {
  Stop();
  impl_->handlers.join();
}

int WebServer::Bind(const std::string& address, int port) {
  const auto refuse = [&](const std::string& why) {
    throw InputError("cannot listen on " + WebUrl(address, port) + ": " + why);
  };
  beast::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) refuse("not an IP address");
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  tcp::acceptor& acceptor = impl_->acceptor;
  if (acceptor.is_open()) acceptor.close(ec);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) refuse(ec.message());
  // SO_REUSEADDR only: a port that another server holds must be refused, not shared.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    const std::string why = ec.message();
    acceptor.close(ec);
    refuse(why.empty() ? "the address cannot be used" : why);
  }
  const int bound = acceptor.local_endpoint().port();
  impl_->bench.SetAddress(address, bound);
  return bound;
}

bool WebServer::Listen() {
  Impl& impl = *impl_;
#if defined(__GLIBC__)
  // Each thread that allocates at once would get a pool of its own, kept after its requests;
  // two bound what a burst of large requests leaves behind.
  mallopt(M_ARENA_MAX, 2);
#endif
  auto work = asio::make_work_guard(impl.io);
  impl.listening = true;
  if (!impl.stopping) {
    asio::post(impl.io, [&impl] { impl.Accept(); });
    impl.io.run();
  }
  // Handlers still on their way may finish, for a while; their answers have nobody to go to.
  {
    std::unique_lock<std::mutex> lock(impl.busyMutex);
    if (!impl.idle.wait_for(lock, kStopGrace, [&impl] { return impl.busy == 0; })) {
      impl.listening = false;
      return false;
    }
  }
  impl.handlers.join();
  impl.io.restart();
  impl.io.poll();
  impl.listening = false;
  return true;
}

void WebServer::Stop() {
  Impl& impl = *impl_;
  if (impl.stopping.exchange(true)) return;
  asio::post(impl.io, [&impl] {
    impl.Shutdown();
    impl.io.stop();
  });
}

std::size_t WebServer::OpenConnections() const { return impl_->openCount; }

std::string WebUrl(const std::string& address, int port) {
  const bool six = address.find(':') != std::string::npos;
  return "http://" + (six ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

}  // namespace corvane::workbench
