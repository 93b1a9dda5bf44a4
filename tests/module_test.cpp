// The plug-in library's life in the host: loading, system start, messages, start and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "corvane/host/descriptions.h"
#include "corvane/host/gradient.h"
#include "corvane/host/host.h"
#include "corvane/host/render_driver.h"
#include "corvane/host/resources.h"
#include "support/plugin_fixture.h"

#if !defined(_WIN32)
#include <elf.h>
#endif

namespace corvane::testing {
namespace {

// A Windows DLL's export table is read by the toolchain's objdump instead (module_exports).
#if !defined(_WIN32)
// The defined symbols of an ELF64 shared library's dynamic symbol table.
std::set<std::string> DynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  std::set<std::string> names;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    const char* strings = file.data() + sections[section.sh_link].sh_offset;
    for (std::size_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + section.sh_offset + i * sizeof symbol, sizeof symbol);
      if (symbol.st_shndx != SHN_UNDEF && symbol.st_name != 0)
        names.insert(strings + symbol.st_name);
    }
  }
  return names;
}

TEST(Module, ExportsOnlyTheHostEntryPoints) {
  EXPECT_EQ(DynamicSymbols(PluginPath()),
            (std::set<std::string>{"c4d_main", "g_maxon", "g_CpuYieldDelegate"}));
}
#endif

TEST(Module, BootRegistersTheShaderWithItsDisplayName) {
  host::Host host;
  const host::LoadResult result = host.Boot(PluginPath());
  ASSERT_TRUE(result) << result.error;
  EXPECT_TRUE(host.Diagnostics().empty());

  // A reverse-domain identifier: at least two dot-separated parts, lower case.
  EXPECT_TRUE(result.plugin->ModuleId().find('.') != std::string::npos)
      << result.plugin->ModuleId();
  ASSERT_EQ(host.Shaders().size(), 1u);
  const host::RegisteredShader& shader = host.Shaders()[0];
  EXPECT_EQ(shader.id, kCorvaneShaderId);
  EXPECT_EQ(shader.displayName, "Corvane");
  EXPECT_EQ(shader.info, 0);
  EXPECT_EQ(shader.descriptionName, "XCorvane");
  EXPECT_EQ(shader.diskLevel, 0);
  ASSERT_NE(host.FindDescription(kCorvaneShaderId), nullptr);
  EXPECT_EQ(host.FindDescription(kCorvaneShaderId)->name, "XCorvane");
}

// The data pointer is a bad address: reading it would crash the test.
TEST(Module, MessagesAnswerByIdAndNeverReadTheirData) {
  host::Host host;
  host::LoadResult result = host.Load(PluginPath());
  ASSERT_NE(result.plugin, nullptr) << result.error;
  ASSERT_TRUE(result.plugin->SystemInit());
  void* const bad = reinterpret_cast<void*>(std::uintptr_t{8});

  const struct {
    sdk::Int32 id;
    bool answer;
  } cases[] = {{sdk::kMsgHostReady, true},
               {2, false},
               {-1, false},
               {-2147483647 - 1, false},
               {1001, false},
               {2147483647, false},
               {sdk::kMsgLoadResources, true},
               {sdk::kMsgLoadResources, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(result.plugin->Message(c.id, bad), c.answer) << "message " << c.id;
  }
  EXPECT_TRUE(host.Diagnostics().empty());
  EXPECT_EQ(host::LiveResources(), 1) << "message 1 loads the resource once";
}

TEST(Module, MessageZeroLoadsNothing) {
  host::Host host;
  host::LoadResult result = host.Load(PluginPath());
  ASSERT_TRUE(result.plugin->SystemInit());
  EXPECT_TRUE(result.plugin->Message(sdk::kMsgHostReady));
  EXPECT_EQ(host::LiveResources(), 0);
  EXPECT_TRUE(host.Shaders().empty());
  EXPECT_TRUE(host.Diagnostics().empty());
}

struct FailureCase {
  const char* name;
  void (*fault)(host::Faults&);
  bool messageAnswer;
  bool startAnswer;
  const char* text;
  sdk::Int32 line;
};

class ModuleFailure : public ::testing::TestWithParam<FailureCase> {};

// Each failure is written once, with the user's flags and the position of the writing statement.
TEST_P(ModuleFailure, WritesOneDiagnosticAndAnswersFalse) {
  const FailureCase& c = GetParam();
  host::Host host;
  c.fault(host.GetFaults());
  host::LoadResult result = host.Load(PluginPath());
  ASSERT_TRUE(result.plugin->SystemInit());
  EXPECT_EQ(result.plugin->Message(sdk::kMsgLoadResources), c.messageAnswer);
  EXPECT_EQ(result.plugin->Start(), c.startAnswer);

  ASSERT_EQ(host.Diagnostics().size(), 1u);
  const host::Diagnostic& d = host.Diagnostics()[0];
  EXPECT_EQ(d.flags, sdk::kDiagnosticForUser);
  EXPECT_EQ(d.text, c.text);
  EXPECT_EQ(d.source, "main");
  EXPECT_EQ(d.line, c.line);
  EXPECT_EQ(host.FindShader(kCorvaneShaderId), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ModuleFailure,
    ::testing::Values(
        FailureCase{"DescriptionMissing",
                    [](host::Faults& f) { f.resourceLacksDescriptions = {kDescriptionName}; }, true,
                    false, "Failed to register the Corvane shader.", 35},
        FailureCase{"DisplayNameMissing",
                    [](host::Faults& f) { f.resourceLacksStrings = {kDisplayNameString}; }, true,
                    false, "Failed to register the Corvane shader.", 35}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing resource is reported by message 1 itself, once, and not retried by the start.
TEST(Module, MissingResourceIsReportedByMessageOne) {
  host::Host host;
  host.GetFaults().resourceFolderMissing = true;
  host::LoadResult result = host.Load(PluginPath());
  ASSERT_TRUE(result.plugin->SystemInit());
  EXPECT_FALSE(result.plugin->Message(sdk::kMsgLoadResources));
  ASSERT_EQ(host.Diagnostics().size(), 1u);
  const host::Diagnostic& d = host.Diagnostics()[0];
  EXPECT_EQ(d.flags, sdk::kDiagnosticForUser);
  EXPECT_EQ(d.text, "Corvane: failed to load resource file.");
  EXPECT_EQ(d.source, "main");
  EXPECT_EQ(d.line, 57);
}

// Without its description the shader is not registered: the description comes first.
TEST(Module, DescriptionMissingRegistersNeitherDescriptionNorShader) {
  host::Host host;
  host.GetFaults().resourceLacksDescriptions = {kDescriptionName};
  EXPECT_FALSE(host.Boot(PluginPath()));
  EXPECT_EQ(host.FindDescription(kCorvaneShaderId), nullptr);
  EXPECT_TRUE(host.Shaders().empty());
  EXPECT_EQ(host.Allocate(kCorvaneShaderId), nullptr);
}

// A start that fails says what the plug-in wrote and what the host refused on the way.
TEST(Module, FailedStartGivesThePluginsDiagnostic) {
  host::Host host;
  host.GetFaults().resourceLacksStrings = {kDisplayNameString};
  const host::LoadResult result = host.Boot(PluginPath());
  EXPECT_EQ(result.error, PluginPath() +
                              ": did not start (the plug-in said \"Failed to register the Corvane "
                              "shader.\"; the host: shader " +
                              std::to_string(kCorvaneShaderId) +
                              " not registered: its display name is empty)");
}

TEST(Module, OlderHostIsRefusedAndNoHandlerRuns) {
  host::Host host;
  host.GetFaults().apiVersion = sdk::kApiVersion - 1;
  const host::LoadResult result = host.Boot(PluginPath());
  ASSERT_NE(result.plugin, nullptr);
  EXPECT_NE(result.error.find("refused at system start"), std::string::npos) << result.error;
  EXPECT_FALSE(result.plugin->Message(sdk::kMsgHostReady));
  EXPECT_FALSE(result.plugin->Message(sdk::kMsgLoadResources));
  EXPECT_FALSE(result.plugin->Start());
  EXPECT_EQ(host::LiveResources(), 0);
  EXPECT_TRUE(host.Diagnostics().empty());
  EXPECT_TRUE(host.Shaders().empty());
}

// The same refusal when the host drives the steps one by one.
TEST(Module, OlderHostIsRefusedAtSystemStartItself) {
  host::Host host;
  host.GetFaults().apiVersion = sdk::kApiVersion - 1;
  host::LoadResult result = host.Load(PluginPath());
  ASSERT_NE(result.plugin, nullptr) << result.error;
  EXPECT_FALSE(result.plugin->SystemInit());
  EXPECT_FALSE(result.plugin->Message(sdk::kMsgLoadResources));
  EXPECT_EQ(host::LiveResources(), 0);
}

TEST(Module, EndReleasesTheResourceAndStopsTheHandlers) {
  host::Host host;
  host::LoadResult result = host.Boot(PluginPath());
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(host::LiveResources(), 1);
  result.plugin->End();
  EXPECT_EQ(host::LiveResources(), 0);
  EXPECT_FALSE(result.plugin->Message(sdk::kMsgHostReady)) << "nothing answers after the end";
  EXPECT_TRUE(host.Diagnostics().empty());
}

// Each host library is asked for once in the module's life, at its first use, however often it is
// used afterwards and from however many render threads; one missing then stays missing. The
// next life of the module asks again.
TEST(Module, HostLibrariesAreAskedForOnceAtTheirFirstUse) {
  std::vector<float> rgb;
  host::RenderOptions options;
  options.width = 16;
  options.height = 16;
  options.threads = 4;
  {
    host::Host host;
    host.GetFaults().missingLibraries.insert(sdk::kLibraryGradient);
    ASSERT_TRUE(host.Boot(PluginPath()));
    EXPECT_EQ(host.LibraryLookups(sdk::kLibraryGradient), 0) << "nothing at boot needs it";
    auto first = host.Allocate(kCorvaneShaderId);  // Init would build the default gradient
    ASSERT_NE(first, nullptr);
    host.GetFaults().missingLibraries.clear();
    auto second = host.Allocate(kCorvaneShaderId);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(first->Data().Has(CORVANE_GRADIENT));
    EXPECT_FALSE(second->Data().Has(CORVANE_GRADIENT)) << "the library was not asked for again";

    host::GradientData gradient;
    gradient.InsertKnot({{1.0, 1.0, 1.0}, 1.0, 0.0, 0.5, 0, host::kInterpolationLinear});
    second->Data().Set(CORVANE_GRADIENT, gradient);
    host::Render(*second, options, rgb);
    EXPECT_EQ(*std::max_element(rgb.begin(), rgb.end()), 0.0f) << "every sample is black";
    EXPECT_EQ(host.LibraryLookups(sdk::kLibraryGradient), 1);

    auto& shader = dynamic_cast<host::PluginShader&>(*second);
    EXPECT_TRUE(host::ShowInEditor(shader).described);
    EXPECT_TRUE(host::ShowInEditor(shader).described);
    EXPECT_EQ(host.LibraryLookups(sdk::kLibraryDescription), 1);
  }
  {
    host::Host host;
    ASSERT_TRUE(host.Boot(PluginPath()));
    auto shader = host.Allocate(kCorvaneShaderId);
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(shader->Data().Has(CORVANE_GRADIENT));
    host::Render(*shader, options, rgb);
    EXPECT_GT(*std::max_element(rgb.begin(), rgb.end()), 0.0f);
    EXPECT_EQ(host.LibraryLookups(sdk::kLibraryGradient), 1);
  }
}

TEST(Loader, NonPluginsGiveAClearErrorAndNoPlugin) {
  const struct {
    std::string path;
    const char* message;
  } cases[] = {{"/nonexistent/Corvane.so", "no such plug-in library"},
               {std::string(CORVANE_SOURCE_DIR) + "/res/strings/strings.json",
                "not a loadable shared library"},
               {CORVANE_NOT_A_PLUGIN_PATH, "not a plug-in (no c4d_main entry)"}};
  host::Host host;
  for (const auto& c : cases) {
    const host::LoadResult result = host.Boot(c.path);
    EXPECT_EQ(result.plugin, nullptr) << c.path;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.path), std::string::npos) << result.error;
  }
}

}  // namespace
}  // namespace corvane::testing
