// What the build gives the fuzz targets from the description: each dictionary is its hand-made
// entries followed by exactly the words of the description as the host loads it, and the
// resource loader's seed is the plug-in's shipped resource folder.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/host/resources.h"
#include "corvane/plugin/ids.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The entries of a libFuzzer dictionary as the fuzzer reads them: one quoted string a line, with
// \\, \" and \xNN escapes; blank lines and lines starting with # are skipped. A line the fuzzer
// would refuse fails the test.
std::vector<std::string> DictionaryEntries(const std::string& text) {
  std::vector<std::string> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (open != 0 || close == open) {
      ADD_FAILURE() << "not a dictionary entry: " << line;
      continue;
    }
    std::string entry;
    for (std::size_t i = open + 1; i < close; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      EXPECT_TRUE(std::isprint(c)) << "unescaped byte in " << line;
      if (c != '\\') {
        entry += static_cast<char>(c);
      } else if (i + 1 < close && (line[i + 1] == '\\' || line[i + 1] == '"')) {
        entry += line[++i];
      } else if (i + 3 < close && line[i + 1] == 'x') {
        entry += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        ADD_FAILURE() << "bad escape in " << line;
      }
    }
    entries.push_back(entry);
  }
  return entries;
}

class FuzzInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    const host::ResourceLoad load = host::LoadResourceFolder(Res().string());
    ASSERT_NE(load.resource, nullptr) << load.error;
    description_ = load.resource->descriptions.at(kDescriptionName);
    ASSERT_FALSE(description_.parameters.empty());
  }

  // The resource folder the plug-in ships, which the host loads.
  static fs::path Res() { return fs::path(PluginPath()).parent_path() / "res"; }

  // The dictionary the build wrote for `target`, checked to begin with the hand-made entries;
  // what follows them.
  static std::multiset<std::string> AddedWords(const std::string& target) {
    const std::vector<std::string> handmade =
        DictionaryEntries(ReadFile(fs::path(CORVANE_SOURCE_DIR) / "fuzz" / (target + ".dict")));
    const std::vector<std::string> made =
        DictionaryEntries(ReadFile(fs::path(CORVANE_FUZZ_INPUTS_DIR) / (target + ".dict")));
    EXPECT_FALSE(handmade.empty()) << target;
    if (made.size() < handmade.size() ||
        !std::equal(handmade.begin(), handmade.end(), made.begin())) {
      ADD_FAILURE() << target << ".dict does not begin with the hand-made entries";
      return {};
    }
    return {made.begin() + static_cast<std::ptrdiff_t>(handmade.size()), made.end()};
  }

  static std::string Quoted(const std::string& word) { return '"' + word + '"'; }

  host::DescriptionDef description_;
};

TEST_F(FuzzInputs, DictionariesAddTheDescriptionsWords) {
  std::set<std::string> params, scene, workbench, resources{Quoted(description_.name)};
  for (const host::ParameterDef& parameter : description_.parameters) {
    params.insert(parameter.name);
    scene.insert(Quoted(parameter.name));
    workbench.insert(parameter.name + "=");
    resources.insert({Quoted(parameter.name), Quoted(parameter.label), Quoted(parameter.group)});
    if (!parameter.unit.empty()) resources.insert(Quoted(parameter.unit));
    for (const host::ChoiceDef& choice : parameter.choices) {
      params.insert(choice.label);
      scene.insert(Quoted(choice.label));
      workbench.insert(choice.label);
      resources.insert(Quoted(choice.label));
    }
  }
  const struct {
    const char* target;
    const std::set<std::string>& words;
  } dictionaries[] = {
      {"params", params}, {"scene", scene}, {"workbench", workbench}, {"resources", resources}};
  for (const auto& dictionary : dictionaries) {
    SCOPED_TRACE(dictionary.target);
    const std::multiset<std::string> added = AddedWords(dictionary.target);
    EXPECT_EQ(added.size(), dictionary.words.size()) << "each word once";
    EXPECT_EQ(std::set<std::string>(added.begin(), added.end()), dictionary.words);
  }
}

// The description and the string table as the plug-in folder ships them, with the NUL byte the
// target splits its input at.
TEST_F(FuzzInputs, ResourceSeedIsTheShippedFolder) {
  const std::string seed =
      ReadFile(fs::path(CORVANE_FUZZ_INPUTS_DIR) / "seeds" / "resources" / "shipped.bin");
  const std::string shipped = ReadFile(Res() / "description" / "XCorvane.json") +
                              std::string(1, '\0') + ReadFile(Res() / "strings" / "strings.json");
  EXPECT_EQ(seed.size(), shipped.size());
  EXPECT_TRUE(seed == shipped) << "the seed is not the shipped description and string table";
}

}  // namespace
}  // namespace corvane::testing
