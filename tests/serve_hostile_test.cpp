// The workbench's server against clients that misbehave: dripping headers, floods of headers,
// too many connections, idle ones, oversized bodies; and the events every page hears. Loops are
// bounded in count and time, everything goes over loopback, and what is timed is stated with
// generous bounds (the measured figures are printed).
#if defined(CORVANE_CLI_PATH)

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/plugin_fixture.h"
#include "workbench/web_server.h"
#include "workbench/workbench.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// The count is a double, so parts of a millisecond survive: 1500 microseconds give 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A plain TCP connection to 127.0.0.1:port from the loopback address `from` (127.0.0.N), so that
// one machine can be many clients.
class Socket {
 public:
  // Nothing here throws: a failed connection shows in Connected(), or later as a failed Send. The
  // socket stays blocking, so waiting with a limit is left to poll in Read.
  Socket(int port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    // Binding before connecting fixes the source address the server sees. The port in `local` is
    // zero, so the kernel picks a free one for each socket.
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // The kernel completes a connection while it still waits in the listen queue, so success here
    // does not mean the server has accepted it. Tests that depend on the server's count poll
    // OpenConnections().
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  // A vector of sockets moves its elements as it grows. Setting the source's descriptor to -1
  // keeps its destructor from closing the connection that now belongs to the new object.
  Socket(Socket&& other) noexcept : fd_(other.fd_), connected_(other.connected_) { other.fd_ = -1; }
  Socket(const Socket&) = delete;

  bool Connected() const { return connected_; }
  // False once the server has closed its side (or reset it).
  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program. A partial write counts as a failure too.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What arrives within `wait`, up to the end of the stream or until `until` has been read.
  std::string Read(std::chrono::milliseconds wait, const std::string& until = {}) {
    // Bytes that arrive in the same recv after `until` are returned as well and are not kept for
    // the next call. A caller waiting for one message may therefore get the start of the next.
    std::string got;
    const Clock::time_point end = Clock::now() + wait;
    while (Clock::now() < end && (until.empty() || got.find(until) == std::string::npos)) {
      pollfd p{fd_, POLLIN, 0};
      // The cast drops fractions, so one is added: with 0.4 ms left poll waits 1 ms instead of
      // returning at once and spinning. The wait can overrun by about that millisecond.
      const int left = static_cast<int>(Ms(end - Clock::now())) + 1;
      if (poll(&p, 1, left) <= 0) break;
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset. Both set closed_,
      // which stays set for later calls.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the server has closed the connection within `wait`.
  bool ClosedWithin(std::chrono::milliseconds wait) {
    // With no `until`, this drains and drops whatever is still arriving. It returns as soon as the
    // stream ends and uses the full wait only when the connection stays open. A close noticed by
    // an earlier Read counts too.
    Read(wait);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// Each line in `extra` must end in CRLF, because the blank line that closes the headers is
// appended directly after it. A POST with an empty body still carries a Content-Length of 0.
std::string Request(const std::string& method, const std::string& path, int port,
                    const std::string& body = {}, const std::string& extra = {}) {
  std::string text =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra;
  if (!body.empty() || method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

// The prefix is nine characters long, so "HTTP/1.1 503 ..." yields 503. An empty or foreign answer
// gives -1, which equals no expected status, so a timeout fails the comparison instead of
// throwing.
int Status(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : -1;
}

// One short request on a fresh connection from 127.0.0.1: its status and how long it took.
std::pair<int, double> Ask(int port, const std::string& path = "/api/stats") {
  // The clock starts before the connection is made, so time spent waiting to be accepted is part
  // of the figure. "Connection: close" lets Read end with the stream; on a connection kept alive
  // it would go on waiting.
  const Clock::time_point start = Clock::now();
  Socket socket(port);
  socket.Send(Request("GET", path, port, {}, "Connection: close\r\n"));
  const std::string answer = socket.Read(std::chrono::seconds(10));
  return {Status(answer), Ms(Clock::now() - start)};
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// 200 clients that send a request's first bytes and then a byte a second, from ten loopback
// addresses (each within the per-client cap).
std::vector<Socket> Drippers(int port, int count) {
  std::vector<Socket> sockets;
  for (int i = 0; i < count; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i % 10);
    sockets.emplace_back(port, from.c_str());
    // The text stops inside a header value with no blank line after it, so the request stays
    // incomplete however many further bytes are sent.
    sockets.back().Send("GET /api/scene HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  return sockets;
}

// Runs the server inside the test process on its own thread, so a test can call Stop,
// OpenConnections and HoldScene directly beside its socket traffic. Start must come first: port_
// is 0 until then.
class HostileClients : public ::testing::Test {
 protected:
  void Start(workbench::ServerLimits limits) {
    session::SessionArgs args;
    args.plugin = PluginPath();
    bench_ = std::make_unique<workbench::Workbench>(args);
    server_ = std::make_unique<workbench::WebServer>(*bench_, limits);
    // Port 0 asks for any free port, so parallel runs do not collide. Binding happens before the
    // thread starts, so port_ is settled when the test opens its first client.
    port_ = server_->Bind("127.0.0.1", 0);
    listener_ = std::thread([this] {
      // finished_ is stored before listened_, so a test that has seen listened_ turn true reads
      // the final result of Listen.
      finished_ = server_->Listen();
      listened_ = true;
    });
  }
  // The order matters: Stop lets Listen return, the join then ends the thread that uses server_,
  // and the server goes before the workbench it was given by reference. A test may have called
  // Stop itself already, so it can run twice.
  void TearDown() override {
    if (server_) server_->Stop();
    if (listener_.joinable()) listener_.join();
    server_.reset();
    bench_.reset();
  }

  std::unique_ptr<workbench::Workbench> bench_;
  std::unique_ptr<workbench::WebServer> server_;
  std::thread listener_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> listened_{false};
  int port_ = 0;
};

TEST_F(HostileClients, AStopWaitsOnlyAWhileForAHandlerThatIsStillBusy) {
  Start({});
  // Holding the scene keeps the request below from finishing, which makes the handler busy for as
  // long as the test wants.
  std::unique_lock<std::mutex> held = bench_->HoldScene();  // as a long scene upload would
  Socket socket(port_);
  socket.Send(Request("GET", "/api/scene", port_));
  // Gives the request time to reach its handler, so that Stop meets a busy one and not an idle
  // server.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Clock::time_point start = Clock::now();
  server_->Stop();
  // The wait is bounded, so a Listen that does not return in time shows up as a failed expectation
  // after ten seconds.
  while (!listened_ && Clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double took = Ms(Clock::now() - start);
  std::printf("a stop beside a busy handler returned after %.0f ms\n", took);
  EXPECT_TRUE(listened_);
  EXPECT_FALSE(finished_);  // the handler was still busy
  EXPECT_LT(took, 2000.0);
  EXPECT_TRUE(socket.ClosedWithin(std::chrono::seconds(1)));
  held.unlock();  // the handler ends; the server's threads are joined as it goes
}

TEST_F(HostileClients, DrippingClientsHoldNoWorkerAndAreCutAtTheDeadline) {
  workbench::ServerLimits limits;
  // Longer than the two seconds of sleeps in the loop below, so the drippers are still connected
  // while normal requests are timed, yet short enough to watch them being cut off afterwards.
  limits.requestDeadline = std::chrono::milliseconds(2500);
  Start(limits);
  std::vector<Socket> drippers = Drippers(port_, 200);
  std::vector<double> times;
  const Clock::time_point start = Clock::now();
  // A byte a second from every dripper, a normal request every 50 ms, for two seconds.
  for (int tick = 0; tick < 40; ++tick) {
    // True at ticks 0 and 20, about a second apart, so each dripper sends two more bytes during
    // the loop.
    if (tick % 20 == 0) {
      for (Socket& dripper : drippers) dripper.Send("x");
    }
    const auto [status, ms] = Ask(port_);
    EXPECT_EQ(status, 200);
    times.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // At least, not exactly: a connection from Ask may not have been taken off the count yet.
  EXPECT_GE(server_->OpenConnections(), 200u) << "the drippers were held open all along";
  std::printf("normal requests beside 200 dripping clients: p50 %.2f ms, p95 %.2f ms, max %.2f\n",
              Percentile(times, 0.5), Percentile(times, 0.95), Percentile(times, 1.0));
  // The figure is 100 ms at p95; the bound leaves room for a loaded machine.
  EXPECT_LT(Percentile(times, 0.95), 1000.0);

  // Past the request deadline every dripper is cut off, whatever it still sends.
  int closed = 0;
  // All drippers share one budget of five seconds from `start`, not five each, because their
  // deadlines run side by side. Once it is used up, each still gets 1 ms, enough to notice a close
  // that has already arrived.
  for (Socket& dripper : drippers) {
    dripper.Send("x");
    const auto left = std::chrono::milliseconds(5000) -
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (dripper.ClosedWithin(std::max(left, std::chrono::milliseconds(1)))) ++closed;
  }
  EXPECT_EQ(closed, 200);
}

TEST_F(HostileClients, HeadersOverTheirCapsOrTwiceNamedAreRefused) {
  Start({});
  struct Case {
    std::string request;
    int status;
    std::string message;
  };
  std::string flood;
  // This breaks the field count cap as well, but the answer expected is the one about size.
  for (int i = 0; i < 8000; ++i) flood += "X-" + std::to_string(i) + ": y\r\n";  // about 90 KiB
  std::string many;
  // 101 fields here and the Host line from Request make the 102 named in the message.
  for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  // The two oversized bodies differ: the one for /api/set is sent whole, while the scene file
  // declares one byte too many and sends a single brace, so that refusal has to come from the
  // declared length.
  const std::vector<Case> cases = {
      {Request("GET", "/api/stats", port_, {}, flood), 431,
       "request headers are larger than the limit of 65536 bytes"},
      {Request("GET", "/api/stats", port_, {}, many), 431,
       "request has 102 header fields, more than the 100 served"},
      {Request("GET", "/api/stats", port_, {}, "Host: evil.example\r\n"), 400,
       "request names its Host twice"},
      {Request("POST", "/api/undo", port_, "{}",
               "Origin: http://127.0.0.1:" + std::to_string(port_) +
                   "\r\nOrigin: http://evil.example\r\n"),
       400, "request names its Origin twice"},
      {Request("POST", "/api/set", port_, std::string(workbench::kWebBodyLimit + 1, ' ')), 413,
       "larger than the limit of 1048576 bytes"},
      {"POST /api/scene-file HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: " +
           std::to_string(workbench::kSceneBodyLimit + 1) + "\r\n\r\n{",
       413, "larger than the limit of 16777216 bytes"},
      {"NOT HTTP AT ALL\r\n\r\n", 400, "malformed request"},
  };
  for (const Case& c : cases) {
    Socket socket(port_);
    socket.Send(c.request);
    // The marker is the end of the JSON error body, so Read returns with the full message, and the
    // close is checked separately below.
    const std::string answer = socket.Read(std::chrono::seconds(10), "\"}\n");
    EXPECT_EQ(Status(answer), c.status) << c.request.substr(0, 80);
    EXPECT_THAT(answer, HasSubstr(c.message));
    EXPECT_TRUE(socket.ClosedWithin(std::chrono::seconds(5)));
  }
  // After all the refusals an ordinary request must still be answered.
  EXPECT_EQ(Ask(port_).first, 200);
}

TEST_F(HostileClients, ConnectionsAreCappedPerClientAndIdleOnesClosed) {
  workbench::ServerLimits limits;
  // Both caps are small enough to reach with a few sockets: eight for one address, twenty over all
  // addresses.
  limits.connectionsPerClient = 8;
  limits.connections = 20;
  limits.idleLimit = std::chrono::milliseconds(300);
  // Far beyond the idle limit, so the closes expected below within five seconds come from idleness
  // and not from the request deadline.
  limits.requestDeadline = std::chrono::seconds(30);
  Start(limits);
  std::vector<Socket> mine;
  for (int i = 0; i < 8; ++i) mine.emplace_back(port_, "127.0.0.20");
  // Connections are counted as the server accepts them.
  for (int wait = 0; wait < 500 && server_->OpenConnections() < 8; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Socket ninth(port_, "127.0.0.20");
  // The ninth connection sends nothing: the refusal has to arrive unasked.
  const std::string refused = ninth.Read(std::chrono::seconds(10), "\"}\n");
  EXPECT_EQ(Status(refused), 503);
  EXPECT_THAT(refused, HasSubstr("this client has 8 connections open, as many as one client may"));
  // Another client is still served.
  Socket other(port_, "127.0.0.21");
  other.Send(Request("GET", "/api/stats", port_));
  EXPECT_EQ(Status(other.Read(std::chrono::seconds(10), "}}\n")), 200);
  // Kept alive with nothing asked, every one of them is closed after the idle limit.
  EXPECT_TRUE(other.ClosedWithin(std::chrono::seconds(5)));
  for (Socket& socket : mine) EXPECT_TRUE(socket.ClosedWithin(std::chrono::seconds(5)));

  // And in all: from many addresses, no more than the server takes.
  std::vector<Socket> crowd;
  int served = 0;
  int turned = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string from = "127.0.1." + std::to_string(1 + i);
    crowd.emplace_back(port_, from.c_str());
    crowd.back().Send(Request("GET", "/api/stats", port_));
  }
  // Answers are read after all 30 have connected, and the sockets stay open in `crowd`, so they
  // compete for the same places. The marker "}\n" ends both the stats body and a refusal.
  for (Socket& socket : crowd) {
    const int status = Status(socket.Read(std::chrono::seconds(10), "}\n"));
    served += status == 200;
    turned += status == 503;
  }
  // No connection may be dropped without an answer. With at most 20 served, at least 10 of the 30
  // must be refused.
  EXPECT_EQ(served + turned, 30);
  EXPECT_LE(served, 20);
  EXPECT_GE(turned, 10);
}

TEST_F(HostileClients, EveryPageHearsEachChange) {
  Start({});
  Socket first(port_);
  Socket second(port_);
  for (Socket* page : {&first, &second}) {
    page->Send(Request("GET", "/api/events", port_));
    // Waiting for the hello makes sure both streams are being served before the first change; a
    // change sent sooner could pass a page by.
    EXPECT_THAT(page->Read(std::chrono::seconds(10), "\n\n"), HasSubstr("\"kind\":\"hello\""));
  }
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    Socket writer(port_);
    // Seeds run from 1000 to 1019, a new one each round, so an event left over from an earlier
    // round cannot satisfy the check.
    const std::string seed = std::to_string(1000 + i);
    const std::string set = "{\"set\": \"CORVANE_NOISE_SEED=" + seed + "\"}";
    const Clock::time_point start = Clock::now();
    writer.Send(Request("POST", "/api/set", port_, set));
    for (Socket* page : {&first, &second}) {
      const std::string event = page->Read(std::chrono::seconds(10), "\n\n");
      EXPECT_THAT(event, HasSubstr("\"kind\":\"set\""));
      EXPECT_THAT(event, HasSubstr("\"value\":" + seed));
    }
    // Taken before the writer's own answer is read, so the figure covers the way from the request
    // to both pages and nothing else.
    times.push_back(Ms(Clock::now() - start));
    EXPECT_EQ(Status(writer.Read(std::chrono::seconds(10), "}}\n")), 200);
  }
  std::printf("a change heard by two pages after p50 %.2f ms, p95 %.2f ms\n",
              Percentile(times, 0.5), Percentile(times, 0.95));
  EXPECT_LT(Percentile(times, 0.95), 1000.0);  // the figure is 100 ms
}

// ---- The command under attack ------------------------------------------------------------------

long Kilobytes(pid_t pid, const char* field) {
  // `field` includes its colon. The number is read from one character past it, and stol skips the
  // padding: "VmRSS:" followed by a tab and "1234 kB" gives 1234. The result is -1 when the
  // process is gone or has no such line.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

// The caller owns both the process and the pipe: it has to signal and reap `pid` and close `out`.
// A port still at -1 means the command did not announce an address, which the tests assert on
// first.
struct Served {
  pid_t pid = -1;
  int port = -1;
  int out = -1;
};

Served StartServe(const std::string& state, const char* extra = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  Served served;
  served.pid = fork();
  if (served.pid == 0) {
    // The command's standard output goes into the pipe, where the parent looks for the address it
    // announces.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    // Set in the child alone, so the command keeps its state in the test's directory while the
    // test's own environment stays as it was.
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // When `extra` is null it ends the argument list itself, and the final nullptr is not looked
    // at.
    execl(CORVANE_CLI_PATH, CORVANE_CLI_PATH, "serve", "--port", "0", extra, nullptr);
    // Reached when execl fails. _exit skips the exit handlers and buffered output the child
    // inherited from the test program, which would otherwise run or print twice.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or read would not report the end of the stream
  // if the child died during startup.
  close(fds[1]);
  served.out = fds[0];
  std::string text;
  char buffer[256];
  // Reading goes on until the startup text is complete, so the port is not parsed from half a
  // line. If the child exits first, the loop ends and port stays -1.
  while (text.find("stops it") == std::string::npos) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t at = text.find("http://127.0.0.1:");
  // The prefix is 17 characters long; stoi reads the digits after it and stops at the first other
  // character.
  if (at != std::string::npos) served.port = std::stoi(text.substr(at + 17));
  return served;
}

// A scene of `count` materials, each with a Corvane shader.
std::string BigScene(int count) {
  std::string text = "{\"documents\": [{\"materials\": [";
  for (int i = 0; i < count; ++i) {
    text += std::string(i == 0 ? "" : ",") + "{\"name\": \"M" + std::to_string(i) +
            "\", \"type\": \"standard\", \"shaders\": [{\"name\": \"s" + std::to_string(i) +
            "\", \"type\": \"corvane\", \"channel\": 1, \"parameters\": "
            "{\"CORVANE_RING3_ENABLE\": true, \"CORVANE_GRADIENT\": "
            "\"0:#190066,0.25:#851278,0.5:0.14/0.39/0.86,0.75:#bf808c,1:1/1/1\"}}]}";
  }
  return text + "]}]}";
}

TEST(ServeUnderAttack, SigtermEndsItWithinTwoSecondsWhateverTheClientsDo) {
  const std::string state = ::testing::TempDir() + "corvane-serve-sigterm";
  Served served = StartServe(state);
  ASSERT_GT(served.port, 0);
  std::vector<Socket> drippers = Drippers(served.port, 200);
  Socket events(served.port);
  events.Send(Request("GET", "/api/events", served.port));
  // The first event shows that the stream is open before the signal is sent.
  events.Read(std::chrono::seconds(10), "\n\n");
  Socket upload(served.port);  // a large body half sent
  // Ten million bytes are declared, below the scene limit of 16777216, so the upload is not
  // refused for its size, and 100000 are sent, which leaves the server waiting for the rest.
  upload.Send(
      "POST /api/scene-file HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: 10000000\r\n\r\n" +
      std::string(100000, ' '));
  for (Socket& dripper : drippers) dripper.Send("x");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Clock::time_point start = Clock::now();
  kill(served.pid, SIGTERM);
  int status = 0;
  // Blocks until the child is gone, so the two-second limit is judged afterwards from the measured
  // time.
  waitpid(served.pid, &status, 0);
  const double took = Ms(Clock::now() - start);
  std::printf("SIGTERM with 200 dripping clients, a stream and a half-sent upload: %.1f ms\n",
              took);
  // A normal exit with code 0 means the signal was handled; a process ended by SIGTERM's default
  // action would fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(took, 2000.0);
  close(served.out);
  std::filesystem::remove_all(state);
}

TEST(ServeUnderAttack, MemoryStaysBoundedUnderHeaderFloodsAndSceneUploads) {
  const std::string state = ::testing::TempDir() + "corvane-serve-memory";
  Served served = StartServe(state);
  ASSERT_GT(served.port, 0);
  // Header floods: each is cut off at the cap, however much it would have sent.
  std::string lines;
  // About 349000 bytes, over five times the header cap of 65536, and up to 20 such chunks are
  // offered per connection.
  for (int i = 0; i < 20000; ++i) lines += "X-Flood-" + std::to_string(i) + ": y\r\n";
  for (int flood = 0; flood < 20; ++flood) {
    Socket socket(served.port);
    socket.Send("GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // The work is in the condition: sending stops at the first chunk the server no longer takes.
    for (int chunk = 0; chunk < 20 && socket.Send(lines); ++chunk) {
    }
    EXPECT_EQ(Status(socket.Read(std::chrono::seconds(10), "\"}\n")), 431);
  }
  // VmHWM is the highest resident size so far and does not fall again, so it must be read before
  // the uploads raise it.
  const long afterFloods = Kilobytes(served.pid, "VmHWM:");

  // One scene's cost, alive in the host, then 25 uploads of it.
  const std::string scene = BigScene(1500);
  const long before = Kilobytes(served.pid, "VmRSS:");
  for (int upload = 0; upload < 25; ++upload) {
    Socket socket(served.port);
    socket.Send(Request("POST", "/api/scene-file", served.port, scene));
    ASSERT_EQ(Status(socket.Read(std::chrono::seconds(60), "\n\r\n")), 200) << upload;
    socket.Read(std::chrono::seconds(60), "\"state\"");
  }
  const long live = Kilobytes(served.pid, "VmRSS:") - before;
  const long peak = Kilobytes(served.pid, "VmHWM:");
  const long rest = Kilobytes(served.pid, "VmRSS:");
  std::printf(
      "peak after header floods %ld kB; a %zu-byte scene lives in %ld kB; after 25 uploads "
      "peak %ld kB, resident %ld kB\n",
      afterFloods, scene.size(), live, peak, rest);
  // The stated figure: 300 MB, plus the scene alive twice while one replaces the other, plus
  // four times its file.
  EXPECT_LT(afterFloods, 300L * 1024);
  // All figures are in kB: 300 MB is 307200, and the scene's byte count is divided by 1024 to
  // match.
  EXPECT_LT(peak, 300L * 1024 + 2 * live + 4 * static_cast<long>(scene.size() / 1024));
  // Nothing is kept of the uploads that went: what stays is one scene's worth.
  EXPECT_LT(rest, before + 2 * live + 32 * 1024);
  kill(served.pid, SIGTERM);
  waitpid(served.pid, nullptr, 0);
  close(served.out);
  std::filesystem::remove_all(state);
}

TEST(ServeUnderAttack, AKilledServersWorkIsRestoredOnTheNextStart) {
  const std::string state = ::testing::TempDir() + "corvane-serve-killed";
  // A recovery file left by an earlier run would end the wait below before this server had written
  // its own.
  std::filesystem::remove_all(state);
  const std::string file = state + "/corvane/recovery.json";
  Served served = StartServe(state);
  ASSERT_GT(served.port, 0);
  Socket socket(served.port);
  socket.Send(Request("POST", "/api/set", served.port, R"({"set": "CORVANE_GAMMA=2.5"})"));
  ASSERT_EQ(Status(socket.Read(std::chrono::seconds(10), "\r\n")), 200);
  // Written as the answer goes out; a kill a moment later loses nothing.
  for (int wait = 0; wait < 500 && !std::filesystem::exists(file); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // SIGKILL cannot be caught, so no shutdown code runs, and whatever the second server restores
  // must already be on disk.
  kill(served.pid, SIGKILL);
  waitpid(served.pid, nullptr, 0);
  close(served.out);

  // The same state directory, so the second process finds what the first one left.
  Served again = StartServe(state, "--restore");
  ASSERT_GT(again.port, 0);
  Socket ask(again.port);
  // Closing after the answer lets Read return the complete body, which the JSON parser needs.
  ask.Send(Request("GET", "/api/describe", again.port, {}, "Connection: close\r\n"));
  const std::string view = ask.Read(std::chrono::seconds(10));
  // The loop below checks nothing if the control is absent, so its presence is tested here.
  EXPECT_THAT(view, HasSubstr("\"name\":\"CORVANE_GAMMA\""));
  // The headers end at the blank line; skipping its four characters leaves the JSON body.
  const json describe = json::parse(view.substr(view.find("\r\n\r\n") + 4));
  for (const json& control : describe["controls"]) {
    if (control["name"] == "CORVANE_GAMMA") {
      // Exact comparison works because 2.5 has an exact binary form.
      EXPECT_EQ(control["value"], 2.5);
    }
  }
  kill(again.pid, SIGTERM);
  waitpid(again.pid, nullptr, 0);
  close(again.out);
  std::filesystem::remove_all(state);
}

}  // namespace
}  // namespace corvane::testing

#endif  // CORVANE_CLI_PATH
