// The plug-in library's life in the host: loading, system start, messages, start and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "corvane/host/descriptions.h"
#include "corvane/host/gradient.h"
#include "corvane/host/host.h"
#include "corvane/host/library_check.h"
#include "corvane/host/render_driver.h"
#include "corvane/host/resources.h"
#include "support/plugin_fixture.h"

#if !defined(_WIN32)
#include <elf.h>
#include <unistd.h>
#endif

namespace corvane::testing {
namespace {

// A Windows DLL's export table is read by the toolchain's objdump instead (module_exports).
#if !defined(_WIN32)
// The defined symbols of an ELF64 shared library's dynamic symbol table.
std::set<std::string> DynamicSymbols(const std::string& path) {
  // Every offset in the headers counts from the first byte of the file, so the library is read
  // whole and then walked in memory.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  // The ELF structures are copied out rather than cast in place, since a buffer of char promises
  // no alignment for them.
  std::memcpy(&header, file.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  std::set<std::string> names;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section that holds its strings, and st_name
    // is an offset into that section.
    const char* strings = file.data() + sections[section.sh_link].sh_offset;
    for (std::size_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + section.sh_offset + i * sizeof symbol, sizeof symbol);
      // An undefined symbol is one the library imports. Name offset 0 means no name, as in the
      // empty entry that opens each symbol table.
      if (symbol.st_shndx != SHN_UNDEF && symbol.st_name != 0)
        names.insert(strings + symbol.st_name);
    }
  }
  return names;
}

TEST(Module, ExportsOnlyTheHostEntryPoints) {
  // The sets must be equal, so one extra exported symbol fails the test just as a lost entry point
  // does.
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
  // An ASSERT, because the next line takes element 0 and would read past an empty list.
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
  // Address 8 is not null, so a handler that merely checks for null before reading would still be
  // caught.
  void* const bad = reinterpret_cast<void*>(std::uintptr_t{8});

  // The rows run in order against one plug-in. The load message comes last and twice, so the
  // resource count after the loop shows that the second one answers true without loading again.
  // The smallest 32-bit value is written as -2147483647 - 1 because 2147483648 alone does not fit
  // a 32-bit int.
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

// A true answer here means only that the message was accepted: with neither the load message nor
// Start sent, no resource is live and no shader is registered.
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
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char* name;
  // A plain function pointer, which works because the lambdas in the table capture nothing.
  void (*fault)(host::Faults&);
  bool messageAnswer;
  bool startAnswer;
  const char* text;
  // The source line the plug-in reports for its own writing statement. Moving that statement in
  // the plug-in's source means changing the number here.
  sdk::Int32 line;
};

class ModuleFailure : public ::testing::TestWithParam<FailureCase> {};

// Each failure is written once, with the user's flags and the position of the writing statement.
TEST_P(ModuleFailure, WritesOneDiagnosticAndAnswersFalse) {
  const FailureCase& c = GetParam();
  host::Host host;
  // The fault is set before loading, so it is in place for every later step.
  c.fault(host.GetFaults());
  host::LoadResult result = host.Load(PluginPath());
  ASSERT_TRUE(result.plugin->SystemInit());
  EXPECT_EQ(result.plugin->Message(sdk::kMsgLoadResources), c.messageAnswer);
  EXPECT_EQ(result.plugin->Start(), c.startAnswer);

  // Counted after both the message and the start, so a second report from either step would fail
  // here.
  ASSERT_EQ(host.Diagnostics().size(), 1u);
  const host::Diagnostic& d = host.Diagnostics()[0];
  EXPECT_EQ(d.flags, sdk::kDiagnosticForUser);
  EXPECT_EQ(d.text, c.text);
  EXPECT_EQ(d.source, "main");
  EXPECT_EQ(d.line, c.line);
  EXPECT_EQ(host.FindShader(kCorvaneShaderId), nullptr);
}

// Both rows let the load message succeed and fail only at the start. They expect the same text and
// line, so one statement in the plug-in reports either cause.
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
  // Not the line of the registration failures: a failed load has a writing statement of its own,
  // whose position is pinned here as well.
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
  // The whole text is compared, so the order is fixed too: path, then the plug-in's words, then
  // the host's reason.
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
  // A failed Boot can still hand back a plug-in. The result is false because of its error, while
  // the pointer stays usable for the calls below.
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
  // Loading succeeds even with the older version; the refusal comes only from SystemInit.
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
  // The same message is answered with true while the plug-in is running.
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
  // Several threads share the shader during a render, so a lookup made once per thread would show
  // up in the count.
  options.threads = 4;
  {
    // Leaving this block ends the host before the next one is made, which starts the module's
    // second life. The shaders are declared after the host and so are destroyed before it.
    host::Host host;
    host.GetFaults().missingLibraries.insert(sdk::kLibraryGradient);
    ASSERT_TRUE(host.Boot(PluginPath()));
    EXPECT_EQ(host.LibraryLookups(sdk::kLibraryGradient), 0) << "nothing at boot needs it";
    auto first = host.Allocate(kCorvaneShaderId);  // Init would build the default gradient
    ASSERT_NE(first, nullptr);
    // The library is available again from here on, so a second shader without a gradient shows
    // that the first answer was remembered.
    host.GetFaults().missingLibraries.clear();
    auto second = host.Allocate(kCorvaneShaderId);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(first->Data().Has(CORVANE_GRADIENT));
    EXPECT_FALSE(second->Data().Has(CORVANE_GRADIENT)) << "the library was not asked for again";

    host::GradientData gradient;
    // The gradient is set by hand with a knot of full colour, so the black picture cannot be
    // blamed on missing or black data.
    gradient.InsertKnot({{1.0, 1.0, 1.0}, 1.0, 0.0, 0.5, 0, host::kInterpolationLinear});
    second->Data().Set(CORVANE_GRADIENT, gradient);
    host::Render(*second, options, rgb);
    EXPECT_EQ(*std::max_element(rgb.begin(), rgb.end()), 0.0f) << "every sample is black";
    EXPECT_EQ(host.LibraryLookups(sdk::kLibraryGradient), 1);

    // A cast to a reference throws on the wrong type, which fails the test instead of passing on a
    // null pointer.
    auto& shader = dynamic_cast<host::PluginShader&>(*second);
    EXPECT_TRUE(host::ShowInEditor(shader).described);
    EXPECT_TRUE(host::ShowInEditor(shader).described);
    EXPECT_EQ(host.LibraryLookups(sdk::kLibraryDescription), 1);
  }
  {
    // A fresh host has no faults set, so the default gradient is built and the picture is no
    // longer black.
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
  // One host serves all rows, so a refused file must not spoil the next attempt.
  host::Host host;
  for (const auto& c : cases) {
    const host::LoadResult result = host.Boot(c.path);
    EXPECT_EQ(result.plugin, nullptr) << c.path;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.path), std::string::npos) << result.error;
  }
}

// A minimal ELF64 little-endian header with one program header whose segment covers `segment`
// bytes from `offset`, and fields of it changed through `Put`.
struct ElfImage {
  // 64 bytes of ELF header followed by 56 bytes of one program header, with zero in every field
  // not set below.
  std::string bytes = std::string(120, '\0');
  ElfImage(std::uint64_t offset, std::uint64_t segment) {
    // The magic, then class 2 for 64 bits and data 1 for little-endian. The literal is split
    // because a hex escape takes in every hex digit after it, and E is one.
    bytes.replace(0, 6,
                  "\x7f"
                  "ELF\x02\x01");
    Put(32, 8, 64);  // e_phoff
    Put(54, 2, 56);  // e_phentsize
    Put(56, 2, 1);   // e_phnum
    Put(64, 4, 1);   // PT_LOAD
    // The program header starts at 64, so its file offset field lies at 64 + 8 = 72 and its file
    // size field at 64 + 32 = 96.
    Put(72, 8, offset);
    Put(96, 8, segment);
  }
  // Writes the low byte first: 4097 is 0x1001 and becomes 01 10 followed by zeros. Returning the
  // object lets a table row change a field and take the bytes in one expression.
  ElfImage& Put(std::size_t at, int size, std::uint64_t value) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
  }
};

TEST(Loader, LibrariesCutShortAreNamedBeforeTheyAreMapped) {
  // The limits are exact: a segment ending at 4096 fits a file of 4096 bytes, one ending at 4097
  // does not. In the wrapping row, 16 + (UINT64_MAX - 8) comes to 7 in 64 bits, which a plain sum
  // would accept. The header table at UINT64_MAX - 10 is 56 bytes long, and its end is reported as
  // the largest 64-bit value instead of the wrapped 45.
  const struct {
    const char* what;
    std::string bytes;
    // Kept apart from the bytes, which may be only the start of the file: 40 bytes of a 40-byte
    // file are a cut header, 40 bytes of a 4096-byte file are not.
    std::uint64_t fileSize;
    const char* error;  // "" when nothing is wrong
  } cases[] = {
      {"whole", ElfImage(0, 4096).bytes, 4096, ""},
      {"segment past the end", ElfImage(0, 4097).bytes, 4096,
       "cut short: segment 0 ends at byte 4097, past the file's end at byte 4096"},
      {"segment offset past the end", ElfImage(8192, 16).bytes, 4096, "cut short: segment 0"},
      {"offset and size that wrap around", ElfImage(16, UINT64_MAX - 8).bytes, 4096,
       "cut short: segment 0"},
      {"header table past the end", ElfImage(0, 16).Put(32, 8, UINT64_MAX - 10).bytes, 4096,
       "cut short: the program header table ends at byte 18446744073709551615"},
      {"header cut", ElfImage(0, 16).bytes.substr(0, 40), 40, "cut short: the ELF header"},
      // Fewer bytes at hand than the file has: what they do not show is left to the loader.
      {"the start of a longer file", ElfImage(0, 16).bytes.substr(0, 40), 4096, ""},
      {"just the magic",
       "\x7f"
       "ELF",
       4, "cut short: the ELF header"},
      {"unknown class", ElfImage(0, 16).Put(4, 1, 7).bytes, 4096, "not a valid ELF file"},
      {"entries too small", ElfImage(0, 16).Put(54, 2, 8).bytes, 4096, "not a valid ELF file"},
      {"no program headers", ElfImage(0, 1 << 20).Put(56, 2, 0).bytes, 4096, ""},
      {"another format, left to the system", "MZ\x90", 3, ""},
  };
  for (const auto& c : cases) {
    const std::string error = host::CheckLibraryImage(c.bytes, c.fileSize);
    // These rows need full equality, since the prefix test below would accept any error against an
    // empty prefix.
    if (std::string(c.error).empty()) {
      EXPECT_EQ(error, "") << c.what;
    } else {
      // Searching backwards from position 0 can match only at the start, so a row may give just
      // the beginning of the message.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
    }
  }
}

#if !defined(_WIN32)
// Every cut of the built plug-in short of its last segment's end is refused with one line; the
// system's loader never sees it (it would die of SIGBUS, and this test with it).
TEST(Loader, TruncatedPluginsAreRefusedWithoutASignal) {
  namespace fs = std::filesystem;
  std::ifstream in(PluginPath(), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  ASSERT_GE(whole.size(), sizeof header);
  std::memcpy(&header, whole.data(), sizeof header);
  std::uint64_t end = 0;  // where the last segment's contents end
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, whole.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    // The largest end is kept, so the result does not depend on the order of the segments.
    end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  // Keeps the fixed sizes below the end and gives the sweep at least 40 cuts.
  ASSERT_GT(end, 40000u);
  // The process id keeps test processes running side by side out of each other's folder; anything
  // left under the same name is removed first.
  const fs::path folder = fs::temp_directory_path() / ("corvane_cut_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The resources lie beside the copy as they do beside the built plug-in, so the boot at the end
  // depends on the library's bytes alone.
  fs::copy(fs::path(PluginPath()).parent_path() / "res", folder / "res",
           fs::copy_options::recursive);
  const std::string cut = (folder / "Corvane.so").string();
  // 63 and 64 fall on either side of a complete ELF header, and end - 1 lacks a single byte.
  std::vector<std::uint64_t> sizes = {0, 1, 63, 64, 100, 1000, 4096, end - 1};
  // 997 shares no factor with 4096, so the cuts fall at changing places within a page.
  for (std::uint64_t size = 1000; size < end; size += 997) sizes.push_back(size);
  host::Host host;
  for (const std::uint64_t size : sizes) {
    {
      // The inner block closes the stream, so all bytes are written before Boot reads the file.
      // Truncating matters because the sizes do not only grow: 1000 follows end - 1.
      std::ofstream out(cut, std::ios::binary | std::ios::trunc);
      out.write(whole.data(), static_cast<std::streamsize>(size));
    }
    const host::LoadResult result = host.Boot(cut);
    EXPECT_EQ(result.plugin, nullptr) << size;
    EXPECT_EQ(result.error.find(cut + ": "), 0u) << result.error;
    // With fewer than four bytes the ELF magic is incomplete, so only the path at the front of the
    // error is checked.
    if (size >= 4) {
      EXPECT_NE(result.error.find("cut short"), std::string::npos) << result.error;
    }
  }
  {
    std::ofstream out(cut, std::ios::binary | std::ios::trunc);
    // Writes up to the end of the last segment and not the whole file: whatever follows it is not
    // needed for loading.
    out.write(whole.data(), static_cast<std::streamsize>(end));
  }
  EXPECT_TRUE(host.Boot(cut)) << "the segments whole load";
  fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace corvane::testing
