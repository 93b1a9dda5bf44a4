// The workbench's request handling, without a socket: a fresh workbench on the built-in scene per
// input, then the requests of the input one after another. Requests are separated by NUL bytes;
// each is "METHOD /path?name=value&..." and, after a newline, its body. No request may fail with
// an unexpected error (500), and every JSON answer must be JSON.
#include <dlfcn.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/input_error.h"
#include "workbench/workbench.h"

namespace {

using namespace corvane;
using fuzz::Check;

constexpr int kPort = 7433;

workbench::WebRequest ReadRequest(std::string_view text) {
  workbench::WebRequest request;
  request.host = "127.0.0.1:" + std::to_string(kPort);
  request.contentType = "application/json";
  const std::size_t newline = text.find('\n');
  std::string_view line = text.substr(0, newline);
  if (newline != std::string_view::npos) request.body = std::string(text.substr(newline + 1));
  const std::size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  std::string_view target = space == std::string_view::npos ? "/" : line.substr(space + 1);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question == std::string_view::npos) return request;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    request.query[std::string(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : std::string(pair.substr(equals + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return request;
}

}  // namespace

// libFuzzer keeps counters inside the instrumented plug-in library, so the library must stay
// mapped when each input's host unloads it: this reference is never dropped.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Check(dlopen(CORVANE_PLUGIN_PATH, RTLD_NOW | RTLD_NODELETE) != nullptr, "the plug-in loads");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::Text(data, size);
  session::SessionArgs args;
  args.plugin = CORVANE_PLUGIN_PATH;
  workbench::Workbench workbench(args);
  workbench.SetAddress("127.0.0.1", kPort);
  std::string_view rest = input;
  for (int count = 0; count < 16; ++count) {
    const std::size_t nul = rest.find('\0');
    const workbench::WebResponse response = workbench.Handle(ReadRequest(rest.substr(0, nul)));
    if (response.status == 500) std::fprintf(stderr, "500: %s\n", response.body.c_str());
    Check(response.status != 500, "no request fails unexpectedly");
    Check(response.status >= 200 && response.status < 600, "the status is an HTTP status");
    if (response.contentType.rfind("application/json", 0) == 0) {
      Check(nlohmann::json::accept(response.body), "a JSON answer is JSON");
    }
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return 0;
}
