// The workbench behind `corvane serve`: its request handlers called directly, the same over a
// server on a free loopback port, and the command itself, with the real plug-in throughout.
#if defined(CORVANE_CLI_PATH)

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/host/gradient.h"
#include "corvane/host/shaders.h"
#include "formats/display.h"
#include "formats/image.h"
#include "scene/params.h"
#include "support/describe_view.h"
#include "support/plugin_fixture.h"
#include "support/raw_png.h"
#include "workbench/web_server.h"
#include "workbench/workbench.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;

// Leaves every other session setting at its default. With no scene given the session makes its
// own, which the tests below find to be one document whose shader has a gamma of 1.0 and a
// five-knot gradient.
session::SessionArgs Args(const std::string& scene = {}) {
  session::SessionArgs args;
  args.plugin = PluginPath();
  args.scene = scene;
  return args;
}

std::string ReferenceScene(const std::string& name) {
  return std::string(CORVANE_SOURCE_DIR) + "/tests/reference/" + name;
}

// Binary mode keeps the bytes as they are on disk, since callers compare them with served bodies
// for equality. A file that cannot be opened gives an empty text rather than an error, so a
// missing file shows up as a failed comparison or a refused upload in the caller.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fills in what the request checks look at before any handler runs. Origin and client stay unset,
// so such a request counts as coming from a script and not from a page.
workbench::WebRequest Get(const std::string& path, std::map<std::string, std::string> query = {}) {
  workbench::WebRequest request;
  request.method = "GET";
  request.path = path;
  request.query = std::move(query);
  // Has to agree with the address and port that SetUp passes to SetAddress; another port would get
  // 403 instead of the answer under test.
  request.host = "127.0.0.1:8000";
  return request;
}

// Starts from Get so that the host is already acceptable. The content type matters too: a body
// sent as plain text is answered with 415 before it is parsed.
workbench::WebRequest Post(const std::string& path, const std::string& body) {
  workbench::WebRequest request = Get(path);
  request.method = "POST";
  request.contentType = "application/json";
  request.body = body;
  return request;
}

// A wrong content type is recorded without stopping, so the body is still parsed and returned. A
// body that is not JSON makes parse throw, which ends the test as a failure.
json Json(const workbench::WebResponse& response) {
  EXPECT_EQ(response.contentType, "application/json; charset=utf-8") << response.body;
  return json::parse(response.body);
}

// An answer without an "error" key gives a placeholder that matches none of the expected messages,
// so a request that was wrongly accepted fails on its text as well as on its status.
std::string Error(const workbench::WebResponse& response) {
  return json::parse(response.body).value("error", std::string("(no error)"));
}

// Nothing of a render outlives it: no gradient render data, no prepared child noise.
void ExpectNothingPrepared() {
  // Both counts are static, kept by the host's classes and not by one workbench, so anything a
  // render forgot to release is seen here whichever request started it.
  EXPECT_EQ(host::RenderData::OutstandingReferences(), 0);
  EXPECT_EQ(host::NoiseShader::LivePreparations(), 0);
}

// Gives every test a workbench of its own and calls its handlers directly, without a socket. The
// helpers build a request, pass it through Handle and unpack the answer, so a test reads as a
// sequence of requests against one scene and one undo history.
class WorkbenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bench_ = std::make_unique<workbench::Workbench>(Args());
    // Nothing listens on this port. The address is only what Host and Origin headers are compared
    // with.
    bench_->SetAddress("127.0.0.1", 8000);
  }
  void TearDown() override {
    // Runs while the workbench is still alive, so it proves that finished requests released their
    // data themselves and did not leave it for the workbench's destructor to clear.
    ExpectNothingPrepared();
    bench_.reset();
  }

  workbench::WebResponse Handle(const workbench::WebRequest& request) {
    return bench_->Handle(request);
  }
  json Describe() { return Json(Handle(Get("/api/describe"))); }
  // Sends one NAME=VALUE change for the default shader. A gesture of 0 is left out of the body,
  // which makes the change an undo step of its own; changes sent with the same non-zero number are
  // joined into one step.
  workbench::WebResponse Set(const std::string& assignment, int gesture = 0) {
    json body = {{"set", assignment}};
    if (gesture != 0) body["gesture"] = gesture;
    return Handle(Post("/api/set", body.dump()));
  }
  // Returns the PNG file's bytes, so two previews can be compared as strings. The checks do not
  // stop the test: after a failure the error body is returned, and decoding or comparing it then
  // fails too.
  std::string Preview(std::map<std::string, std::string> query = {{"size", "256"}}) {
    const workbench::WebResponse response = Handle(Get("/api/preview", std::move(query)));
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.contentType, "image/png");
    return response.body;
  }

  // Held by pointer so that a test can destroy it and build another with other settings, as the
  // test of the views does.
  std::unique_ptr<workbench::Workbench> bench_;
};

// Turning ring 3 on (control 1010) must enable the control that depends on it (1011) in the same
// answer, so a page can redraw from the reply without a second request.
TEST_F(WorkbenchTest, SetAnswersTheDescribeAfterTheChange) {
  EXPECT_EQ(Control(Describe(), 1011)["enabled"], false);
  const workbench::WebResponse response = Set("CORVANE_RING3_ENABLE=on");
  ASSERT_EQ(response.status, 200) << response.body;
  const json answer = Json(response);
  EXPECT_EQ(answer["describe"]["schema"], 1);
  EXPECT_EQ(Control(answer["describe"], 1011)["enabled"], true);
  EXPECT_EQ(Control(answer["describe"], 1010)["value"], true);
  // The same as asking again.
  EXPECT_EQ(answer["describe"], Describe());
  // The description follows the scene's state: in this colour mode control 1001 is shown under
  // another label.
  EXPECT_EQ(Set("CORVANE_COLOR_MODE=Radial").status, 200);
  EXPECT_EQ(Control(Describe(), 1001)["label"], "Brightness");
}

// The expected messages are not written out here. They are taken from the parser behind the
// command's --set option, run on the same assignment, so the workbench and the command cannot
// drift apart in what they tell the user.
TEST_F(WorkbenchTest, RefusedValuesGetTheCommandsMessageAndChangeNothing) {
  const host::ResourceLoad load =
      host::LoadResourceFolder(std::string(CORVANE_SOURCE_DIR) + "/res");
  // A reference into the loaded resource, so `load` has to stay alive for the whole loop.
  const host::DescriptionDef& description = load.resource->descriptions.at("XCorvane");
  const json before = Describe();
  for (const char* assignment :
       {"CORVANE_ROTATION=9", "CORVANE_ROTATION=half", "CORVANE_RING3_ENABLE=maybe",
        "CORVANE_NOISE_TYPE=2014", "CORVANE_GRADIENT=0:#19006", "CORVANE_GAMA=1",
        "CORVANE_CMD_ABOUT=1", "novalue"}) {
    // Stays empty if the parser accepts the assignment; the StartsWith check below then fails and
    // stops the test, so a case that is no longer invalid does not pass unnoticed.
    std::string expected;
    try {
      scene::ParseSetArgument(description, assignment);
    } catch (const InputError& e) {
      expected = e.what();
    }
    ASSERT_THAT(expected, StartsWith(std::string("--set ") + assignment + ": "));
    const workbench::WebResponse response = Set(assignment);
    EXPECT_EQ(response.status, 400) << assignment;
    EXPECT_EQ(Error(response), expected);
  }
  EXPECT_EQ(Describe(), before);
  EXPECT_EQ(Handle(Post("/api/undo", "")).status, 409);  // nothing was recorded
}

// A table of requests, each with the status it must get and a part of its message. They run in
// order on one workbench, and the checks after the loop look at the scene they leave behind.
TEST_F(WorkbenchTest, RequestsThatCannotBeAnsweredSayWhy) {
  struct Case {
    workbench::WebRequest request;
    int status;
    std::string message;
  };
  // Takes the request by value, lets `change` alter that copy and hands it back, so a case can
  // spoil a single field of an otherwise good request inside the initializer list.
  const auto with = [](workbench::WebRequest request, auto change) {
    change(request);
    return request;
  };
  // Several rows sit just past a limit. The two oversized bodies are one byte over theirs, 1048577
  // and 16777217 bytes. Of 200 opening brackets the 101st is the first beyond a depth of 100,
  // hence the error at column 101. The key of 100000 bytes is quoted by its first 64 and its
  // length, so that an answer does not echo a huge request.
  const std::vector<Case> cases = {
      {with(Get("/api/scene"), [](auto& r) { r.host = "evil.example:8000"; }), 403,
       "Host \"evil.example:8000\" names neither this server's address nor localhost"},
      {with(Get("/"), [](auto& r) { r.host = ""; }), 403, "names neither"},
      {with(Get("/api/scene"), [](auto& r) { r.host = "localhost:8001"; }), 403, "names neither"},
      {with(Post("/api/undo", "{}"), [](auto& r) { r.origin = "http://evil.example"; }), 403,
       "requests from http://evil.example are not served"},
      {with(Post("/api/undo", "{}"), [](auto& r) { r.origin = "null"; }), 403, "not served"},
      {with(Post("/api/set", "x"), [](auto& r) { r.contentType = "text/plain"; }), 415,
       "expected a JSON body (Content-Type: application/json)"},
      {with(Post("/api/set", std::string(workbench::kWebBodyLimit + 1, ' ')), [](auto&) {}), 413,
       "larger than the limit of 1048576 bytes"},
      {with(Post("/api/scene-file", std::string(workbench::kSceneBodyLimit + 1, ' ')),
            [](auto&) {}),
       413, "larger than the limit of 16777216 bytes"},
      // Only the page's own origin, its port included, may change anything.
      {with(Post("/api/undo", "{}"), [](auto& r) { r.origin = "http://127.0.0.1"; }), 403,
       "requests from http://127.0.0.1 are not served"},
      {with(Post("/api/undo", "{}"), [](auto& r) { r.origin = "http://127.0.0.1:8001"; }), 403,
       "not served"},
      {with(Post("/api/undo", "{}"), [](auto& r) { r.origin = "https://127.0.0.1:8000"; }), 403,
       "not served"},
      {with(Post("/api/undo", "{}"), [](auto& r) { r.hasOrigin = true; }), 403, "not served"},
      {Post("/api/set", "{\"set\": "), 400, "request body:1:9: syntax error while parsing value"},
      {Post("/api/set", std::string(200, '[')), 400, "request body:1:101: nested deeper than 100"},
      {Post("/api/set", "[1]"), 400, "request body: expected a JSON object"},
      {Post("/api/set", "{\"set\": 1}"), 400, "\"set\" must be NAME=VALUE"},
      {Post("/api/set", "{\"set\": \"CORVANE_GAMMA=1\", \"shade\": 1}"), 400,
       "unknown key \"shade\" (expected shader, set, gesture, revision)"},
      {Post("/api/set", "{\"" + std::string(100000, 'k') + "\": 1}"), 400,
       "unknown key \"" + std::string(64, 'k') + "...\" (100000 bytes) (expected shader"},
      {Post("/api/set", "{\"set\": \"CORVANE_GAMMA=1\", \"shader\": -4}"), 400,
       "\"shader\" must be a shader ID"},
      {Post("/api/set", "{\"set\": \"CORVANE_GAMMA=1\", \"shader\": 999999}"), 404,
       "no Corvane shader of the scene has the ID 999999"},
      {Get("/api/describe", {{"shader", "1"}}), 404, "has the ID 1"},  // the document
      {Get("/api/describe", {{"shader", "x1"}}), 400, "\"x1\" is not a shader ID"},
      {Get("/api/preview", {{"size", "2000"}}), 400,
       "size \"2000\" is not a whole number from "
       "256 to 1024"},
      {Get("/api/preview", {{"size", "512"}, {"channel", "16"}}), 400,
       "channel \"16\" is not a whole number from 0 to 15"},
      {Get("/api/preview", {{"channel", "-1"}}), 400, "channel \"-1\" is not a whole number"},
      {Get("/api/gradient", {{"param", "CORVANE_GAMMA"}}), 400, "CORVANE_GAMMA is not a gradient"},
      {Get("/api/gradient", {{"param", "CORVANE_GRADEINT"}}), 400, "did you mean CORVANE_GRADIENT"},
      {Post("/api/press", "{\"button\": \"explode\"}"), 400,
       "\"explode\" is not a button (expected setup, about, help or a button's ID: 11001, 11002 or "
       "11003)"},
      {Post("/api/press", "{\"button\": 6504}"), 400, "6504 is not the ID of a button"},
      {Post("/api/redo", ""), 409, "nothing to redo"},
      {Get("/api/help"), 404, "the Help button has not been pressed yet"},
      {Get("/api/set"), 405, "GET is not served for /api/set"},
      {with(Get("/api/scene"), [](auto& r) { r.method = "DELETE"; }), 405, "DELETE is not served"},
      {with(Get("/index.html"), [](auto& r) { r.method = "POST"; }), 405, "POST is not served"},
      {Get("/api/nothing"), 404, "no such API: /api/nothing"},
      {Get("/../../etc/passwd"), 404, "no such page: /../../etc/passwd"},
      // Bytes that are not UTF-8 are quoted as U+FFFD (they used to make the answer throw).
      {Get("/api/\xe0\xca"), 404, "no such API: /api/\xef\xbf\xbd"},
      {with(Get("/"), [](auto& r) { r.method = "GET\xca"; }), 405, "GET\xef\xbf\xbd is not served"},
      {Post("/api/scene-file", "{\"documents\": []}"), 400,
       "uploaded scene: \"documents\" must be a list of at least one document"},
  };
  for (const Case& c : cases) {
    const workbench::WebResponse response = Handle(c.request);
    // The body is cut to 60 characters in the failure message because some cases carry megabytes.
    EXPECT_EQ(response.status, c.status)
        << c.request.method << " " << c.request.path << " " << c.request.body.substr(0, 60);
    EXPECT_THAT(Error(response), HasSubstr(c.message)) << c.request.path;
  }
  // None of it changed the scene.
  EXPECT_EQ(Json(Handle(Get("/api/scene")))["documents"].size(), 1u);
  EXPECT_EQ(Control(Describe(), 6503)["value"], 1.0);
}

// A host may be localhost in any case, a loopback address or the address the server was given. The
// port may be left out, but one that is given must match. Near misses are refused: another port, a
// longer address or name that begins like a good one, a bracket left open, text after the port,
// and an IPv6 address without brackets.
TEST_F(WorkbenchTest, HostsThatNameTheServer) {
  // Replaces the address from SetUp, so the host that Get fills in no longer has the right port;
  // the requests below put their own in its place.
  bench_->SetAddress("192.0.2.7", 4321);
  for (const char* host : {"localhost", "LOCALHOST:4321", "127.0.0.1:4321", "[::1]:4321",
                           "192.0.2.7", "192.0.2.7:4321"}) {
    workbench::WebRequest request = Get("/api/stats");
    request.host = host;
    EXPECT_EQ(Handle(request).status, 200) << host;
  }
  for (const char* host : {"192.0.2.7:80", "192.0.2.77:4321", "localhost.evil:4321", "[::1",
                           "127.0.0.1:4321x", "::1"}) {
    workbench::WebRequest request = Get("/api/stats");
    request.host = host;
    EXPECT_EQ(Handle(request).status, 403) << host;
  }
  // The server is given an IPv6 address without brackets, while Host and Origin carry it in
  // brackets. Both forms have to be recognised as the same address.
  bench_->SetAddress("::1", 4321);
  workbench::WebRequest request = Post("/api/undo", "");
  request.host = "[::1]:4321";
  request.origin = "http://[::1]:4321";
  EXPECT_EQ(Handle(request).status, 409);  // let through: nothing to undo
}

// Three steps end up on the undo stack: the width 0.3, the drag that ends at 0.55, and the
// gradient. Undoing them one at a time gives five knots again, then 0.3, then the default 0.15,
// and a fourth undo finds nothing and answers 409.
TEST_F(WorkbenchTest, UndoAndRedoRestoreValuesAndPreviewsExactly) {
  const std::string first = Preview();
  ASSERT_EQ(Set("CORVANE_RING1_WIDTH=0.3").status, 200);
  // One drag: three changes of one gesture, undone as one.
  for (const char* width : {"0.31", "0.4", "0.55"}) {
    // The gesture number 7 joins these three. The change to 0.3 before them had no gesture and
    // stays a step of its own, which is why one undo of the drag lands on 0.3 and not on 0.4 or
    // 0.15.
    ASSERT_EQ(Set(std::string("CORVANE_RING1_WIDTH=") + width, 7).status, 200);
  }
  ASSERT_EQ(Set("CORVANE_GRADIENT=0:#000000,1:#ffffff:linear").status, 200);
  const std::string last = Preview();
  EXPECT_NE(last, first);

  EXPECT_EQ(Handle(Post("/api/undo", "")).status, 200);
  // The default gradient has five knots and the one just set has two, so the count tells them
  // apart.
  EXPECT_EQ(Control(Describe(), 6504)["value"]["knots"].size(), 5u);
  const json undone = Json(Handle(Post("/api/undo", "")));
  EXPECT_EQ(Control(undone["describe"], 1002)["value"], 0.3);
  EXPECT_EQ(Handle(Post("/api/undo", "")).status, 200);
  EXPECT_EQ(Control(Describe(), 1002)["value"], 0.15);
  EXPECT_EQ(Preview(), first);  // the same bytes, so the same pixels
  EXPECT_EQ(Handle(Post("/api/undo", "")).status, 409);

  // As many redos as there were undos that succeeded. An empty object is accepted as a body here
  // just as the empty body is for undo.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Handle(Post("/api/redo", "{}")).status, 200);
  EXPECT_EQ(Preview(), last);
  // A new change after an undo forgets what could have been redone.
  EXPECT_EQ(Handle(Post("/api/undo", "")).status, 200);
  EXPECT_EQ(Set("CORVANE_GAMMA=2").status, 200);
  EXPECT_EQ(Handle(Post("/api/redo", "")).status, 409);
  // Setting a value it already has records nothing.
  EXPECT_EQ(Set("CORVANE_GAMMA=2").status, 200);
  // One undo has to bring gamma from 2 to 1.0. Had the repeated change been recorded, this undo
  // would go from 2 to 2 and the check below would read 2.
  EXPECT_EQ(Handle(Post("/api/undo", "")).status, 200);
  EXPECT_EQ(Control(Describe(), 6503)["value"], 1.0);
}

// Previews are compared as whole PNG files: equal bytes mean equal pixels, so this covers the
// encoder as well as the render.
TEST_F(WorkbenchTest, PreviewsRenderTheShaderAsTheCommandDoes) {
  const formats::Image image = formats::DecodePng(Preview());
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 256);
  // Deterministic: the same request gives the same bytes; channel 7 with a gain does not.
  EXPECT_EQ(Preview(), Preview());
  ASSERT_EQ(Set("CORVANE_CHANNEL_GAIN=2").status, 200);
  // A request that names no channel is rendered as channel 0. The gain set above is what makes
  // channel 7 come out different.
  EXPECT_EQ(Preview(), Preview({{"size", "256"}, {"channel", "0"}}));
  EXPECT_NE(Preview({{"size", "256"}, {"channel", "7"}}), Preview());

  const workbench::WebResponse response = Handle(Get("/api/preview", {{"size", "300"}}));
  // The durations change from run to run, so only their form is checked. They travel in a header
  // and not in the image, which leaves the PNG bytes the same for equal requests.
  EXPECT_THAT(
      response.headers,
      ::testing::Contains(::testing::Pair(
          "Server-Timing", ::testing::MatchesRegex("render;dur=[0-9.]+, encode;dur=[0-9.]+"))));
  EXPECT_EQ(formats::DecodePng(response.body).width, 300);

  // The gradient strip comes from the host's own lookup.
  const workbench::WebResponse strip = Handle(Get("/api/gradient", {{"width", "64"}}));
  ASSERT_EQ(strip.status, 200) << strip.body;
  const formats::Image ramp = formats::DecodePng(strip.body);
  EXPECT_EQ(ramp.width, 64);
  EXPECT_EQ(ramp.height, 1);
  // The samples are stored pixel by pixel as red, green, blue, so index 2 is the blue of the
  // leftmost pixel. The tolerance is one step of an 8-bit channel.
  EXPECT_NEAR(ramp.rgb[2], 0.42f, 1.0f / 255);  // the first knot's blue
}

// The view menu's choices, and previews and strips shown through the one a request names.
TEST_F(WorkbenchTest, ViewsAreListedAndPreviewsTakeOne) {
  const json views = Json(Handle(Get("/api/views")));
  EXPECT_EQ(views["config"], nullptr);
  EXPECT_EQ(views["display"], "built-in");
  EXPECT_EQ(views["view"], "srgb");
  EXPECT_EQ(views["displays"], json::parse(R"([{"display": "built-in", "views": ["srgb", "linear"],
                                                "defaultView": "srgb"}])"));
  // Reads the samples and colour chunks as stored in the file. The srgb view is marked with an
  // sRGB chunk, the linear one with a gamma of 1.0, so a viewer can tell how to take the samples;
  // the samples themselves must differ as well.
  const RawPng srgb = ReadRawBytes(Preview());
  const RawPng linear = ReadRawBytes(Preview({{"size", "256"}, {"view", "linear"}}));
  EXPECT_TRUE(srgb.hasSrgb);
  EXPECT_FALSE(linear.hasSrgb);
  EXPECT_EQ(linear.gamma, PNG_GAMMA_LINEAR);
  EXPECT_NE(srgb.samples, linear.samples);
  const RawPng strip =
      ReadRawBytes(Handle(Get("/api/gradient", {{"width", "8"}, {"view", "linear"}})).body);
  EXPECT_EQ(strip.gamma, PNG_GAMMA_LINEAR);

  const workbench::WebResponse wrong = Handle(Get("/api/preview", {{"view", "Film"}}));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_THAT(Error(wrong), HasSubstr("(its views: \"srgb\" and \"linear\")"));

  // With a config, its displays and views, the default display first. (One host at a time.)
  bench_.reset();
  // The display asked of the config becomes the selected one in the answer, while sRGB is still
  // first in the list. The scene is again the default one, so images from both workbenches can be
  // compared.
  bench_ = std::make_unique<workbench::Workbench>(
      Args(),
      formats::ColourConfig::Load(std::string(CORVANE_SOURCE_DIR) + "/tests/data/ocio/config.ocio")
          .Transform("Gamma 2.2"));
  const json listed = Json(Handle(Get("/api/views")));
  EXPECT_EQ(listed["colorspace"], "lin_rec709");
  EXPECT_EQ(listed["display"], "Gamma 2.2");
  EXPECT_EQ(listed["view"], "Standard");
  ASSERT_EQ(listed["displays"].size(), 2u);
  EXPECT_EQ(listed["displays"][0]["display"], "sRGB");
  EXPECT_EQ(listed["displays"][1]["views"], json::parse(R"(["Standard", "Raw"])"));
  const workbench::WebResponse raw =
      Handle(Get("/api/preview", {{"size", "256"}, {"display", "sRGB"}, {"view", "Raw"}}));
  ASSERT_EQ(raw.status, 200) << raw.body;
  // The config's Raw view leaves the values as they are, so it must store the same samples as the
  // built-in linear view did on the first workbench.
  EXPECT_EQ(ReadRawBytes(raw.body).samples, linear.samples);
}

// The requested size is the width, and the height follows from the aspect: 512 / 1.6 = 320. Once
// the shader's aspect mode is set to 0 the render settings no longer count, and the same request
// gives a square of 512.
TEST_F(WorkbenchTest, PreviewsTakeTheRenderSettingsAspectWhereTheShaderDoes) {
  const workbench::WebResponse loaded =
      Handle(Post("/api/scene-file", ReadText(ReferenceScene("layered_scene.json"))));
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  const json tree = Json(loaded);
  // The ID of the shader the loaded scene opens on. It is a number in JSON bodies but a text in
  // queries, so the test converts it both ways.
  const std::string lit = std::to_string(tree["target"].get<std::uint64_t>());
  // "lit" takes its aspect from the render settings, 1.6: 512 x 320.
  formats::Image image = formats::DecodePng(Preview({{"shader", lit}, {"size", "512"}}));
  EXPECT_EQ(image.width, 512);
  EXPECT_EQ(image.height, 320);
  const json set = {{"shader", std::stoull(lit)}, {"set", "CORVANE_ASPECT_MODE=0"}};
  ASSERT_EQ(Handle(Post("/api/set", set.dump())).status, 200);
  image = formats::DecodePng(Preview({{"shader", lit}, {"size", "512"}}));
  EXPECT_EQ(image.height, 512);
}

// The tree goes document, material, shader, and then into a layer shader's own layers. Layers that
// cannot be edited are listed too, with "corvane" false, so that the tree shows the material as it
// is.
TEST_F(WorkbenchTest, TheSceneTreeReachesEveryShader) {
  const workbench::WebResponse loaded =
      Handle(Post("/api/scene-file", ReadText(ReferenceScene("layered_scene.json"))));
  ASSERT_EQ(loaded.status, 200);
  const json tree = Json(Handle(Get("/api/scene")));
  // Loading a scene answers with the same tree a later request gets, so a page need not ask again.
  EXPECT_EQ(tree, Json(loaded));
  EXPECT_EQ(tree["source"], "uploaded scene");
  const json& document = tree["documents"][0];
  EXPECT_EQ(document["name"], "Layered");
  EXPECT_EQ(document["renderSettings"], json({{"5300", 0}, {"6006", 1.6}}));
  const json& shaders = document["children"][0]["children"];
  ASSERT_EQ(shaders.size(), 2u);
  EXPECT_EQ(shaders[0]["name"], "plain");
  EXPECT_EQ(shaders[0]["channels"], json::array({1}));
  EXPECT_EQ(shaders[1]["label"], "layer shader \"stack\"");
  EXPECT_EQ(shaders[1]["channels"], json::array({7}));
  const json& layers = shaders[1]["children"];
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0]["what"], "colour shader");
  EXPECT_EQ(layers[0]["corvane"], false);
  EXPECT_EQ(layers[1]["label"], "layer of kind 3");
  EXPECT_EQ(layers[2]["name"], "lit");
  EXPECT_EQ(layers[2]["corvane"], true);
  // The target is the shader inside the layer shader, although the editable shader "plain" stands
  // before it in the material.
  EXPECT_EQ(layers[2]["id"], tree["target"]);

  // A shader inside the layer shader is edited like any other; it sits in channel 7.
  const std::string lit = std::to_string(layers[2]["id"].get<std::uint64_t>());
  const json view = Json(Handle(Get("/api/describe", {{"shader", lit}})));
  EXPECT_EQ(view["shader"], "lit");
  EXPECT_EQ(Control(view, 6004)["enabled"], true);
  // The set-up button is off for a shader that already sits in channel 7.
  EXPECT_EQ(Control(view, 11001)["enabled"], false);
}

// Saves, changes a value, loads the saved file and expects the earlier state back. Saving again
// must give the same bytes, so writing and reading a scene lose nothing and add nothing.
TEST_F(WorkbenchTest, ScenesSaveAndLoadAsTheCommandWritesThem) {
  ASSERT_EQ(Set("CORVANE_RING3_ENABLE=true").status, 200);
  ASSERT_EQ(Set("CORVANE_ROTATION=0.75").status, 200);
  const json before = Describe();
  const workbench::WebResponse saved = Handle(Get("/api/scene-file"));
  ASSERT_EQ(saved.status, 200);
  EXPECT_THAT(saved.headers, ::testing::Contains(::testing::Pair(
                                 "Content-Disposition", "attachment; filename=\"scene.json\"")));
  EXPECT_EQ(json::parse(saved.body)["render"], "Corvane");

  ASSERT_EQ(Set("CORVANE_ROTATION=2").status, 200);
  // Counted after the scene is in place and before the load. An equal count afterwards shows that
  // the loaded document took the old one's place and was not added beside it.
  const std::size_t documents = host::Host::Current().Documents().size();
  ASSERT_EQ(Handle(Post("/api/scene-file", saved.body)).status, 200);
  EXPECT_EQ(Describe(), before);
  EXPECT_EQ(host::Host::Current().Documents().size(), documents);  // the old scene is gone
  EXPECT_EQ(Handle(Post("/api/undo", "")).status, 409);            // and its undo steps with it
  EXPECT_EQ(Handle(Get("/api/scene-file")).body, saved.body);

  // A file the reader refuses leaves nothing of itself and the scene as it was.
  const std::size_t nodes = host::Host::Current().LiveNodes();
  std::string broken = saved.body;
  // The text replaced is 20 characters long, from the opening quote of the name to the end of 1.0.
  // The file stays valid JSON with one value of the wrong type deep inside, so the reader has work
  // to discard when it refuses. If the text were not found, replace would throw and fail the test.
  broken.replace(broken.find("\"CORVANE_GAMMA\": 1.0"), 20, "\"CORVANE_GAMMA\": \"x\"");
  const workbench::WebResponse refused = Handle(Post("/api/scene-file", broken));
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(Error(refused), StartsWith("uploaded scene: at /documents/0/materials/0/shaders/0/"
                                         "parameters/CORVANE_GAMMA: "));
  // Equal counts before and after show that nothing the refused file made is still alive in the
  // host.
  EXPECT_EQ(host::Host::Current().LiveNodes(), nodes);
  EXPECT_EQ(Describe(), before);
}

// A button can be pressed by its name or by its ID. The answer's report lists what the press did:
// parameters written, a shader replaced, message boxes shown, files opened.
TEST_F(WorkbenchTest, ButtonsReportAsTheCommandDoes) {
  const json setup = Json(Handle(Post("/api/press", "{\"button\": \"setup\"}")));
  EXPECT_THAT(setup["report"]["channel7Shader"].get<std::string>(),
              HasSubstr("(channel 7), a copy of this shader"));
  EXPECT_EQ(setup["report"]["written"],
            json::array({"1027 (the set-up switch) = true", "2008 (the set-up mode) = 1",
                         "8007 (channel 7's shader) = a link to Corvane shader \"Corvane\" of "
                         "this material"}));
  EXPECT_EQ(setup["report"]["replaced"], "nothing (channel 7 was empty)");
  EXPECT_THAT(setup["report"]["text"].get<std::string>(),
              StartsWith("pressed \"Set Up Material\""));
  const json tree = Json(Handle(Get("/api/scene")));
  // The material had one shader; the copy made for channel 7 is the second.
  EXPECT_EQ(tree["documents"][0]["children"][0]["children"].size(), 2u);

  const json about = Json(Handle(Post("/api/press", "{\"button\": 11002}")));
  ASSERT_EQ(about["report"]["messageBoxes"].size(), 1u);
  EXPECT_EQ(about["report"]["messageBoxes"][0]["style"], 48);
  EXPECT_THAT(about["report"]["messageBoxes"][0]["text"].get<std::string>(),
              StartsWith("Corvane shader\nVersion 1.0\n"));

  // Help serves the file the plug-in asked the host to open, and no other.
  const json help = Json(Handle(Post("/api/press", "{\"button\": \"help\"}")));
  EXPECT_EQ(help["document"], "/api/help");
  // The document is expected in the plug-in's own folder.
  const std::string pdf =
      (std::filesystem::path(PluginPath()).parent_path() / "corvaneshader.pdf").string();
  EXPECT_EQ(help["report"]["openedFiles"][0]["path"], pdf);
  // The "path" in this query has no effect: what is served is the file recorded when Help was
  // pressed. Before a press the same address answers 404, as the table of refused requests shows.
  const workbench::WebResponse document = Handle(Get("/api/help", {{"path", "/etc/passwd"}}));
  EXPECT_EQ(document.status, 200);
  EXPECT_EQ(document.contentType, "application/pdf");
  EXPECT_EQ(document.body, ReadText(pdf));
}

// Four previews of the same shader wait for the scene together. Each new one makes those before it
// pointless, so three are answered 409 without rendering and the fourth gets its image.
TEST_F(WorkbenchTest, OvertakenPreviewsAreDroppedAndTheNewestRenders) {
  const std::string shader = std::to_string(Json(Handle(Get("/api/scene")))["target"].get<int>());
  // Sized beforehand so that each thread writes an element of its own and the vector does not
  // move; the results are read after the joins.
  std::vector<int> statuses(4, 0);
  std::vector<std::thread> requests;
  {
    // While the scene is held, four previews of one shader line up behind it.
    std::unique_lock<std::mutex> held = bench_->HoldScene();
    // Before the next thread starts, the loop waits until the workbench counts this one as open.
    // That fixes the order of arrival; without it another request could be the newest and the
    // expected statuses would change from run to run.
    for (int i = 0; i < 4; ++i) {
      requests.emplace_back([this, &statuses, &shader, i] {
        statuses[i] = Handle(Get("/api/preview", {{"shader", shader}, {"size", "256"}})).status;
      });
      while (bench_->Stats().open < i + 1) std::this_thread::yield();
    }
  }
  // Joined after the block above has released the scene. Joining while it is held would wait for
  // ever, since the requests wait for that lock.
  for (std::thread& request : requests) request.join();
  EXPECT_EQ(statuses, (std::vector<int>{409, 409, 409, 200}));
  const workbench::Workbench::PreviewStats stats = bench_->Stats();
  // One rendered and three dropped account for the four requests, and none is left open.
  EXPECT_EQ(stats.rendered, 1);
  EXPECT_EQ(stats.dropped, 3);
  EXPECT_EQ(stats.peakQueued, 3);
  EXPECT_EQ(stats.open, 0);
  const json answer = Json(Handle(Get("/api/stats")));
  EXPECT_EQ(answer["previews"]["dropped"], 3);
}

// Four threads change, preview, describe, undo and press set-up on one workbench. Which thread's
// change an undo takes back is left to chance, so the test checks totals and the final state, not
// an order.
TEST_F(WorkbenchTest, RequestsFromManyThreadsAtOnceAreServedOneAfterAnother) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 12; ++i) {
        // Every value a new one, so that every change is recorded.
        const std::string width = std::to_string(0.2 + 0.01 * (t * 12 + i));
        EXPECT_EQ(Set("CORVANE_RING1_WIDTH=" + width).status, 200);
        const int preview = Handle(Get("/api/preview", {{"size", "256"}})).status;
        // 409 is a proper answer here: with no client named, a preview from another thread may
        // overtake this one.
        EXPECT_TRUE(preview == 200 || preview == 409) << preview;
        EXPECT_EQ(Handle(Get("/api/describe")).status, 200);
        // True for i = 3, 7 and 11, so three undos per thread. Before each of them the thread has
        // made four more changes, so there is a step to take back whatever the other threads do.
        if (i % 4 == 3) {
          EXPECT_EQ(Handle(Post("/api/undo", "")).status, 200);
        }
        if (i == 6) {
          EXPECT_EQ(Handle(Post("/api/press", "{\"button\": \"setup\"}")).status, 200);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every change that was not undone is still on the stack, and undoes cleanly.
  int undone = 0;
  while (Handle(Post("/api/undo", "")).status == 200) ++undone;
  // Each thread's set-up is a step too, taken back with the scene as it was before it (unless
  // it found channel 7 as it left it, with nothing to take back).
  EXPECT_GE(undone, 4 * 12 - 4 * 3 + 1);
  EXPECT_LE(undone, 4 * 12 - 4 * 3 + 4);
  EXPECT_EQ(Control(Describe(), 1002)["value"], 0.15);
}

// Two pages edit one gradient at once, each naming the knot it changes by its index: both edits
// stay, whichever lands first, and undo takes them back one by one.
TEST_F(WorkbenchTest, KnotEditsFromTwoPagesMerge) {
  const auto knot = [this](json body) { return Handle(Post("/api/knot", body.dump())); };
  // Asks for the description afresh on every call, so it shows the gradient as it is now and not a
  // copy from before an edit.
  const auto knots = [this] { return Control(Describe(), 6504)["value"]["knots"]; };
  const json original = knots();
  ASSERT_EQ(original.size(), 5u);
  EXPECT_EQ(original[3]["index"], 3);
  // Taken before either edit, so that both pages name the same starting point. The second edit is
  // then made on a revision that has already passed and has to be merged, not refused.
  const std::uint64_t revision = bench_->Revision();
  // Made on the same revision: page A moves knot 1, page B recolours knot 3 and adds one.
  ASSERT_EQ(knot({{"op", "move"}, {"knot", 1}, {"position", 0.3}, {"revision", revision}}).status,
            200);
  ASSERT_EQ(
      knot({{"op", "recolour"}, {"knot", 3}, {"color", {1, 0, 0}}, {"revision", revision}}).status,
      200);
  // The default knots have the indexes 0 to 4, so the added one gets 5. The colour is given here
  // as text, while the recolour above gives it as a list; both forms are taken.
  const json added = Json(knot({{"op", "add"}, {"position", 0.9}, {"color", "#00ff00"}}));
  EXPECT_EQ(added["knot"], 5);
  json now = knots();
  ASSERT_EQ(now.size(), 6u);
  EXPECT_EQ(now[1]["position"], 0.3);
  EXPECT_EQ(now[3]["color"], json({1.0, 0.0, 0.0}));
  EXPECT_EQ(now[5]["position"], 0.9);
  EXPECT_EQ(Control(Describe(), 6504)["value"]["knots"][0]["position"], 0.0);  // untouched
  // A knot deleted on one page is gone for the other, which is told so.
  ASSERT_EQ(knot({{"op", "delete"}, {"knot", 1}}).status, 200);
  // The index of a deleted knot does not pass to a neighbour. If it did, this move would quietly
  // shift another knot; instead the page gets a 409, a conflict with the present state, as opposed
  // to the 400 for a malformed request.
  const workbench::WebResponse late = knot({{"op", "move"}, {"knot", 1}, {"position", 0.5}});
  EXPECT_EQ(late.status, 409);
  EXPECT_THAT(Error(late), HasSubstr("knot 1 is no longer in the gradient"));
  EXPECT_EQ(knots().size(), 5u);

  // What cannot be done says why, and changes nothing.
  for (const auto& [body, message] : std::vector<std::pair<json, std::string>>{
           {{{"op", "spin"}, {"knot", 0}}, "\"op\" must be add, move, recolour, set or delete"},
           {{{"op", 5}, {"knot", 0}}, "\"op\" must be a text, not 5"},
           {{{"op", "move"}, {"knot", 0}, {"param", {1}}}, "\"param\" must be a text, not [1]"},
           {{{"op", "move"}}, "\"knot\" must be a knot's index"},
           {{{"op", "move"}, {"knot", 0}, {"position", 2}}, "knot position 2 is outside [0, 1]"},
           {{{"op", "recolour"}, {"knot", 0}, {"color", "red"}}, "neither #RRGGBB nor R/G/B"},
           {{{"op", "set"}, {"knot", 0}, {"interpolation", "wobbly"}}, "wobbly"},
           {{{"op", "add"}, {"position", 0.5}}, "needs its \"position\" and \"color\""},
           {{{"op", "move"}, {"knot", 0}, {"param", "CORVANE_GAMMA"}}, "is not a gradient"},
       }) {
    // The cases cover an unknown operation, values of the wrong type, missing fields, a position
    // outside the range and a parameter that is not a gradient.
    const workbench::WebResponse refused = knot(body);
    EXPECT_EQ(refused.status, 400) << body.dump();
    EXPECT_THAT(Error(refused), HasSubstr(message)) << body.dump();
  }
  EXPECT_EQ(knots().size(), 5u);

  // Undo names what it takes back, newest first, down to the gradient as it was.
  for (const char* what : {"Gradient: knot deleted", "Gradient: knot added",
                           "Gradient: knot recoloured", "Gradient: knot moved"}) {
    // The refused edits must not have left steps of their own, or the names would come in another
    // order here.
    EXPECT_EQ(Json(Handle(Post("/api/undo", "")))["what"], what);
  }
  // Compares the whole list, so positions, colours, interpolation and indexes must all be as they
  // were before the first edit.
  EXPECT_EQ(knots(), original);
}

// Pressing set-up can remove a layer shader with everything in it. The test follows that through
// the whole history: what is announced, the press, a later change, undo of both, redo of both, and
// one undo more.
TEST_F(WorkbenchTest, SetUpShowsWhatItWillRemoveAndIsTakenBack) {
  ASSERT_EQ(Handle(Post("/api/scene-file", ReadText(ReferenceScene("layered_scene.json")))).status,
            200);
  const json tree = Json(Handle(Get("/api/scene")));
  const std::string plain =
      std::to_string(tree["documents"][0]["children"][0]["children"][0]["id"].get<int>());
  // Only asks what a press would replace. The text has to match the one the real press reports
  // afterwards, so the user confirms exactly what then happens.
  const json preview = Json(Handle(Get("/api/press-preview", {{"shader", plain}})));
  EXPECT_EQ(preview["replaces"],
            "layer shader \"stack\" with 2 shaders inside (colour shader, Corvane shader \"lit\")");
  // The saved file serves as a snapshot of the whole scene; comparing it later catches any
  // difference, also in shaders the press did not aim at.
  const std::string before = Handle(Get("/api/scene-file")).body;

  const json press = {{"shader", std::stoull(plain)}, {"button", "setup"}};
  const json pressed = Json(Handle(Post("/api/press", press.dump())));
  EXPECT_EQ(pressed["report"]["replaced"], preview["replaces"]);
  EXPECT_EQ(pressed["state"]["undo"]["what"], "Set Up Material");
  const std::string after = Handle(Get("/api/scene-file")).body;
  EXPECT_NE(after, before);
  // A change after the press, then both taken back: the scene is again the one before it, the
  // layer shader and the shader inside it included.
  const json set = {{"shader", std::stoull(plain)}, {"set", "CORVANE_GAMMA=2"}};
  ASSERT_EQ(Handle(Post("/api/set", set.dump())).status, 200);
  EXPECT_EQ(Json(Handle(Post("/api/undo", "")))["what"], "Gamma");
  const json undone = Json(Handle(Post("/api/undo", "")));
  EXPECT_EQ(undone["what"], "Set Up Material");
  EXPECT_EQ(Handle(Get("/api/scene-file")).body, before);
  // The pages are told where the shaders went; the one pressed is edited on under its new ID.
  const std::string moved = std::to_string(undone["moved"][plain].get<int>());
  EXPECT_EQ(Json(Handle(Get("/api/describe", {{"shader", moved}})))["shader"], "plain");
  // Two redos: the press, then the gamma change. The second has to find its shader even though the
  // IDs changed in between, which the gamma of 2.0 in the saved scene confirms.
  EXPECT_EQ(Handle(Post("/api/redo", "")).status, 200);
  EXPECT_EQ(Handle(Post("/api/redo", "")).status, 200);
  std::string again = Handle(Get("/api/scene-file")).body;
  EXPECT_THAT(again, HasSubstr("\"CORVANE_GAMMA\": 2.0"));
  EXPECT_EQ(Handle(Post("/api/undo", "")).status, 200);
  // Undoing gamma alone returns to the state right after the press, not to the one before it.
  EXPECT_EQ(Handle(Get("/api/scene-file")).body, after);
}

// Requests arrive from client 1, client 2 and client 1 again. The third overtakes the first, which
// gets 409; client 2's preview is left alone, so two people looking at the workbench do not cancel
// each other's images.
TEST_F(WorkbenchTest, APagesPreviewsAreOvertakenOnlyByItsOwn) {
  std::vector<std::pair<std::string, int>> answers;
  std::mutex mutex;
  std::vector<std::thread> requests;
  {
    // While this lock is held no preview can render, so all three are waiting together when the
    // block ends. The threads are joined after it, as they need the lock to finish.
    std::unique_lock<std::mutex> held = bench_->HoldScene();
    int queued = 0;
    for (const char* client : {"1", "2", "1"}) {
      requests.emplace_back([this, &answers, &mutex, client] {
        workbench::WebRequest request = Get("/api/preview", {{"size", "256"}});
        request.client = client;
        const int status = Handle(request).status;
        // The threads finish in any order and append to one vector, so the append needs the lock.
        std::lock_guard<std::mutex> lock(mutex);
        answers.emplace_back(client, status);
      });
      ++queued;
      while (bench_->Stats().open < queued) std::this_thread::yield();
    }
  }
  for (std::thread& request : requests) request.join();
  // Puts the answers in a fixed order, by client and then by status, because the order in which
  // the threads finished is not known.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers,
            (std::vector<std::pair<std::string, int>>{{"1", 200}, {"1", 409}, {"2", 200}}));
}

// A page subscribes by a request that carries a push function; from then on the workbench calls it
// with one event for every real change. Each event names the kind of change, who made it and what
// it was, and brings the new description and state.
TEST_F(WorkbenchTest, EveryListeningPageHearsWhoChangedWhat) {
  std::vector<json> heard;
  std::mutex mutex;
  workbench::WebRequest listen = Get("/api/events");
  // Captures `heard` and `mutex` by reference, so the subscription has to end before they go out
  // of scope. An event is the text "data: " followed by JSON; the 6 below skips that prefix.
  listen.push = [&](std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(text.rfind("data: ", 0), 0u);
    heard.push_back(json::parse(text.substr(6)));
  };
  const workbench::WebResponse stream = Handle(listen);
  // A subscription of 0 means that the request did not become a listener, and there would be
  // nothing to unsubscribe later.
  ASSERT_NE(stream.subscription, 0u);
  EXPECT_EQ(stream.contentType, "text/event-stream");
  // The greeting comes in the body of the answer, not through push, so it is not among the events
  // counted below. Searching for the prefix allows for other lines of the stream before it.
  const json hello = json::parse(stream.body.substr(stream.body.find("data: ") + 6));
  EXPECT_EQ(hello["kind"], "hello");
  EXPECT_EQ(hello["name"], "page " + hello["client"].get<std::string>());

  workbench::WebRequest set = Post("/api/set", R"({"set": "CORVANE_ROTATION=0.5"})");
  // Sends the change under the client ID from the greeting, which is how the event comes to carry
  // that page's name. The undo below names no client and is reported as made by a script.
  set.client = hello["client"];
  ASSERT_EQ(Handle(set).status, 200);
  ASSERT_EQ(Set("CORVANE_ROTATION=0.5").status, 200);  // the same value: no change, no event
  ASSERT_EQ(Handle(Post("/api/undo", "")).status, 200);
  bench_->Unsubscribe(stream.subscription);
  ASSERT_EQ(Set("CORVANE_GAMMA=2").status, 200);  // no longer listened to

  // Of the four requests two are heard, the change and the undo. Setting the same value again
  // changes nothing, and the last change comes after the listener has gone.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0]["kind"], "set");
  EXPECT_EQ(heard[0]["who"], hello["name"]);
  EXPECT_EQ(heard[0]["what"], "Rotation");
  EXPECT_EQ(Control(heard[0]["describe"], 1023)["value"], 0.5);
  EXPECT_EQ(heard[0]["state"]["undo"], json({{"what", "Rotation"}, {"who", hello["name"]}}));
  EXPECT_EQ(heard[1]["kind"], "undo");
  EXPECT_EQ(heard[1]["who"], "a script");
  EXPECT_EQ(Control(heard[1]["describe"], 1023)["value"], 0.0);
  EXPECT_EQ(heard[1]["state"]["undo"], nullptr);
  // Undo moves the revision forward like any other change, so a page can tell a newer state from
  // an older one by the number alone.
  EXPECT_GT(heard[1]["state"]["revision"], heard[0]["state"]["revision"]);
}

// The scene written after every change, so that a server that is killed loses nothing; a save
// (the download) makes it unneeded; a new server offers the earlier one back.
TEST(WorkbenchRecovery, TheRecoveryFileFollowsEveryChangeAndIsOfferedBack) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "corvane-recovery-test";
  // A file left by an earlier run would be taken for work to recover. The folder is not created
  // here either, so the workbench has to make it when it first writes.
  std::filesystem::remove_all(folder);
  workbench::WorkbenchOptions options;
  options.recoveryFile = (folder / "recovery.json").string();
  {
    // Built without the fixture, because the test needs its own options and has to end one
    // workbench before starting the next.
    workbench::Workbench bench(Args(), {}, options);
    EXPECT_EQ(bench.FlushRecovery(), "");  // nothing unsaved, nothing written
    ASSERT_EQ(bench.Handle(Post("/api/set", R"({"set": "CORVANE_GAMMA=2.5"})")).status, 200);
    // Writes whatever is pending now and returns the path, or an empty text when there is nothing
    // to write, so the test need not wait for a write in the background.
    EXPECT_EQ(bench.FlushRecovery(), options.recoveryFile);
    EXPECT_THAT(ReadText(options.recoveryFile), HasSubstr("\"CORVANE_GAMMA\": 2.5"));
    EXPECT_TRUE(bench.Unsaved());
    ASSERT_EQ(bench.Handle(Get("/api/scene-file")).status, 200);  // downloaded: saved
    EXPECT_FALSE(bench.Unsaved());
    EXPECT_EQ(bench.FlushRecovery(), "");
    EXPECT_FALSE(std::filesystem::exists(options.recoveryFile));
    // Left unsaved on purpose. The block ends here, and the file with a gamma of 3 has to outlast
    // the workbench.
    ASSERT_EQ(bench.Handle(Post("/api/set", R"({"set": "CORVANE_GAMMA=3"})")).status, 200);
    EXPECT_EQ(bench.FlushRecovery(), options.recoveryFile);
  }
  // Only the finished file is ever there: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
  {
    // Finding the file does not load it: this workbench starts with its own scene, gamma 1.0, and
    // only reports that there is something to recover.
    workbench::Workbench next(Args(), {}, options);
    const json state = Json(next.Handle(Get("/api/scene")))["state"];
    ASSERT_TRUE(state["recovery"].is_object());
    EXPECT_EQ(Control(Json(next.Handle(Get("/api/describe"))), 6503)["value"], 1.0);
    // Its own changes do not write over the work it offers.
    ASSERT_EQ(next.Handle(Post("/api/set", R"({"set": "CORVANE_ROTATION=1"})")).status, 200);
    next.FlushRecovery();
    // Gamma must come back as 3.0. Had the flush above written this workbench's own scene to the
    // file, the offer would be lost and gamma would read 1.0.
    const json restored = Json(next.Handle(Post("/api/recovery", R"({"action": "restore"})")));
    EXPECT_EQ(restored["source"], "restored work");
    EXPECT_EQ(restored["state"]["recovery"], nullptr);
    // Restored work still exists in no file the user saved, so it counts as unsaved.
    EXPECT_TRUE(restored["state"]["unsaved"]);
    EXPECT_EQ(Control(Json(next.Handle(Get("/api/describe"))), 6503)["value"], 3.0);
    // An offer can be taken once; after that there is nothing left to restore.
    EXPECT_EQ(next.Handle(Post("/api/recovery", R"({"action": "restore"})")).status, 404);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(WorkbenchTest, ThePageIsBuiltIn) {
  const workbench::WebResponse page = Handle(Get("/"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("<script type=\"module\" src=\"/main.js\"></script>"));
  EXPECT_THAT(page.headers, ::testing::Contains(::testing::Pair("Content-Security-Policy",
                                                                HasSubstr("default-src 'self'"))));
  for (const char* file :
       {"/main.js", "/api.js", "/values.js", "/live.js", "/scene_panel.js", "/editor_panel.js",
        "/gradient_editor.js", "/color_picker.js", "/preview_panel.js", "/style.css"}) {
    const workbench::WebResponse asset = Handle(Get(file));
    EXPECT_EQ(asset.status, 200) << file;
    // The assets served have to equal the files in the source tree byte for byte, so a build with
    // outdated copies fails here. Each name begins with a slash and can be appended to the folder
    // as it is.
    EXPECT_EQ(asset.body, ReadText(std::string(CORVANE_SOURCE_DIR) + "/web" + file)) << file;
    // Nothing is fetched from elsewhere, and no HTML is built from strings.
    EXPECT_THAT(asset.body, ::testing::Not(HasSubstr("http"))) << file;
    EXPECT_THAT(asset.body, ::testing::Not(HasSubstr("innerHTML"))) << file;
  }
}

// ---- Over a socket -----------------------------------------------------------------------------

class WebServerTest : public WorkbenchTest {
 protected:
  void SetUp() override {
    WorkbenchTest::SetUp();
    server_ = std::make_unique<workbench::WebServer>(*bench_);
    // Port 0 lets the system choose a free one, so tests can run side by side. Bind returns the
    // port before the listening thread starts, which means port_ is set by the time a test reads
    // it.
    port_ = server_->Bind("127.0.0.1", 0);
    // Listen does not return until the server is stopped, hence a thread of its own.
    listener_ = std::thread([this] { server_->Listen(); });
  }
  void TearDown() override {
    // The order matters: Stop makes Listen return, join waits for that, and the server is
    // destroyed before the workbench it refers to. The base class then checks for leftovers when
    // no request can be running any more.
    server_->Stop();
    listener_.join();
    server_.reset();
    WorkbenchTest::TearDown();
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    // In seconds. A preview is answered once it has been rendered, so the client is given time for
    // a slow machine.
    client.set_read_timeout(30);
    return client;
  }

  std::unique_ptr<workbench::WebServer> server_;
  std::thread listener_;
  int port_ = 0;
};

// Covers what the direct tests cannot: that method, path, query, headers and body of an HTTP
// request reach the handlers, and that status and headers come back.
TEST_F(WebServerTest, ServesThePageAndTheApiOnAFreeLoopbackPort) {
  EXPECT_GT(port_, 0);
  httplib::Client client = Client();
  const auto page = client.Get("/");
  // The result is false when no answer arrived at all, so it has to be checked before it is
  // dereferenced; a refusal such as 403 is still an answer.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");

  const auto set =
      client.Post("/api/set", R"({"set": "CORVANE_RING3_ENABLE=true"})", "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200) << set->body;
  EXPECT_EQ(set->get_header_value("Cache-Control"), "no-store");
  const auto preview = client.Get("/api/preview?size=256&channel=7");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->status, 200);
  EXPECT_EQ(preview->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(formats::DecodePng(preview->body).width, 256);

  // What a page on another site could send is refused.
  const auto foreign = client.Get("/api/scene", {{"Host", "attacker.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  const auto forged =
      client.Post("/api/undo", {{"Origin", "http://attacker.example"}}, "{}", "application/json");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
}

TEST_F(WebServerTest, APortInUseIsRefused) {
  workbench::WebServer second(*bench_);
  // The function is called on the spot to turn the exception into a text that can be compared. If
  // Bind succeeded, the text would be "(bound)" and the failure would say so.
  EXPECT_THAT(
      [&] {
        try {
          second.Bind("127.0.0.1", port_);
        } catch (const InputError& e) {
          return std::string(e.what());
        }
        return std::string("(bound)");
      }(),
      "cannot listen on http://127.0.0.1:" + std::to_string(port_) + "/: Address already in use");
  bench_->SetAddress("127.0.0.1", port_);  // the second server told it nothing
}

TEST_F(WebServerTest, ScenesAreTakenUpToTheSizeTheCommandReads) {
  // A 7 MB scene file (mostly blanks) loads as `render --scene` loads it (one over the scene
  // reader's limit is refused before it is read: serve_hostile_test.cpp).
  const std::string scene = ReadText(ReferenceScene("layered_scene.json"));
  // The blanks go in front of the last closing brace, where JSON allows them. 7 << 20 is 7340032
  // bytes: well above the limit of 1048576 for ordinary requests and below the 16777216 for
  // scenes, so it passes only if the server applies the scene limit to this path.
  const std::string padded = scene.substr(0, scene.rfind('}')) + std::string(7u << 20, ' ') + "}";
  httplib::Client client = Client();
  const auto loaded = client.Post("/api/scene-file", padded, "application/json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->status, 200) << loaded->body.substr(0, 200);
  // The server carries on, with the scene it took.
  const auto after = Client().Get("/api/scene");
  ASSERT_TRUE(after);
  EXPECT_EQ(json::parse(after->body)["documents"][0]["name"], "Layered");
}

// ---- The command -------------------------------------------------------------------------------

// `corvane serve` in a child process, its standard output on a pipe.
class ServeCommand {
 public:
  explicit ServeCommand(std::vector<std::string> args) {
    args.insert(args.begin(), {CORVANE_CLI_PATH, "serve"});
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, so the vector must not change after this. execv
    // needs the null pointer that is added at the end.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    // Without a pipe no process is started: pid_ and out_ stay -1, WaitFor returns false and the
    // destructor has nothing to do.
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      // Errors go into the same pipe as ordinary output, so a test sees the reason when the
      // command refuses to start.
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      // The recovery file goes to a folder of the test's own, never the user's.
      const std::string state = ::testing::TempDir() + "corvane-serve-command";
      setenv("XDG_STATE_HOME", state.c_str(), 1);
      execv(argv[0], argv.data());
      // Reached only if execv failed. _exit leaves at once, without running the exit handlers and
      // flushing the buffers that the child inherited from the test program; 127 is the status
      // shells use for a command that could not be run.
      _exit(127);
    }
    // The parent must give up its copy of the writing end. As long as it held one, read would not
    // report the end of the output after the child has gone.
    close(fds[1]);
    out_ = fds[0];
  }
  ~ServeCommand() {
    // status_ is negative until Stop has run, so a child that a failed test left running is killed
    // and reaped here, and one already stopped is not waited for twice.
    if (pid_ > 0 && status_ < 0) Stop(SIGKILL);
    if (out_ >= 0) close(out_);
  }

  // Reads until `text` has been printed or the output ends.
  bool WaitFor(const std::string& text) {
    char buffer[256];
    // Searches everything read so far, because the text may be split between two reads, and
    // returns at once if it was already there. Otherwise read blocks until the child prints more
    // or the pipe closes.
    while (output_.find(text) == std::string::npos) {
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  int Port() const {
    const std::size_t at = output_.find("http://127.0.0.1:");
    // 17 is the length of the prefix searched for, so the number starts right after it and stoi
    // stops at the first character that is not a digit. The result is -1 as long as the URL has
    // not been printed.
    return at == std::string::npos ? -1 : std::stoi(output_.substr(at + 17));
  }

  int Stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Waits for a character the command does not print, so it reads on until the pipe is closed
    // and the last lines are in output_ too.
    WaitFor("\x01");  // the rest of the output
    // A normal exit gives its own code, a death by signal 128 plus the signal's number, as shells
    // report it: SIGKILL, which is 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string output_;
};

TEST(ServeCommand, PrintsItsUrlServesAndStopsCleanlyOnSignals) {
  for (const int signal : {SIGTERM, SIGINT}) {
    ServeCommand serve({"--port", "0", "--scene", ReferenceScene("layered_scene.json")});
    // The line ends the start-up message, so once it has been read the URL and its port are in the
    // output and the server can be asked.
    ASSERT_TRUE(serve.WaitFor("(Ctrl-C stops it)\n")) << serve.Output();
    EXPECT_THAT(serve.Output(), StartsWith("corvane serve: the workbench is at http://127.0.0.1:"));
    httplib::Client client("127.0.0.1", serve.Port());
    const auto tree = client.Get("/api/scene");
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::parse(tree->body)["documents"][0]["name"], "Layered");
    // 0 means that the command handled the signal and left in order. Killed by it, the result
    // would be 143 for SIGTERM or 130 for SIGINT.
    EXPECT_EQ(serve.Stop(signal), 0) << serve.Output();
    EXPECT_THAT(serve.Output(), ::testing::EndsWith("corvane serve: stopped\n"));
  }
}

TEST(ServeCommand, RefusesWhatItCannotServe) {
  ServeCommand scene({"--port", "0", "--scene", "/nonexistent/scene.json"});
  // WaitFor returns false because the command ended and closed the pipe, so the output is complete
  // and can be compared as a whole.
  EXPECT_FALSE(scene.WaitFor("stops it"));
  EXPECT_EQ(scene.Output(),
            "corvane: cannot read scene file /nonexistent/scene.json: No such file or directory\n");
  // The address is from a range reserved for documentation, so the machine is not expected to have
  // it and the bind fails. Only the start of the message is compared, since the system's reason
  // follows it.
  ServeCommand address({"--port", "0", "--bind", "203.0.113.9"});
  EXPECT_FALSE(address.WaitFor("stops it"));
  EXPECT_THAT(address.Output(), StartsWith("corvane: cannot listen on http://203.0.113.9:0/: "));
}

}  // namespace
}  // namespace corvane::testing

#endif  // CORVANE_CLI_PATH
