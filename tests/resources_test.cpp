// The plug-in's resource folder as the host reads it, damaged in the ways a careless edit or a
// hostile file can damage it: every one is refused at boot with the file and what is wrong, and
// nothing escapes the plug-in's entry as an exception.
#include "corvane/host/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "corvane/host/host.h"
#include "support/plugin_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A plug-in folder of its own: a copy of the built library beside a copy of res/.
class ResourceFolder {
 public:
  // The name keeps the folders of different cases apart, and the seed is shared by a whole run, so
  // two runs with the same seed get the same path.
  explicit ResourceFolder(const std::string& name)
      : root_(fs::temp_directory_path() /
              ("corvane-res-" + name + "-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()))) {
    // Clears what an earlier run may have left under this path; copy_file below throws if the
    // library is already there.
    fs::remove_all(root_);
    fs::create_directories(root_);
    library_ = root_ / fs::path(PluginPath()).filename();
    fs::copy_file(PluginPath(), library_);
    // Without the recursive option only the files directly in res/ would be copied, leaving out
    // the description and strings subfolders that the cases edit.
    fs::copy(fs::path(CORVANE_SOURCE_DIR) / "res", root_ / "res", fs::copy_options::recursive);
  }
  ~ResourceFolder() {
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The destructor deletes the folder, so a second object with the same root_ would lose it when
  // the first one goes.
  ResourceFolder(const ResourceFolder&) = delete;
  ResourceFolder& operator=(const ResourceFolder&) = delete;

  fs::path Res() const { return root_ / "res"; }
  std::string Library() const { return library_.string(); }

  // Throws when the file is missing or is not valid JSON, so an edit always starts from a document
  // that parsed.
  static json Read(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the host boots.
  static void Write(const fs::path& file, const json& value) { std::ofstream(file) << value; }
  fs::path Description() const { return Res() / "description" / "XCorvane.json"; }
  fs::path Strings() const { return Res() / "strings" / "strings.json"; }

 private:
  fs::path root_;
  fs::path library_;
};

// Returns a reference into the description, so assigning through it changes the document that is
// written back. It stays valid while the parameters array keeps its size.
json& Parameter(json& description, const std::string& name) {
  for (json& item : description["parameters"]) {
    if (item["name"] == name) return item;
  }
  // A renamed parameter stops the test here instead of leaving the folder undamaged.
  throw std::runtime_error("no parameter " + name);
}

// One way to spoil a fresh folder. The boot error has to contain both step and diagnostic, so a
// refusal for another reason does not pass.
struct DamageCase {
  const char* what;
  std::function<bool(ResourceFolder&)> damage;            // false: cannot be made on this platform
  const char* diagnostic;                                 // part of the host's message
  const char* step = ": could not load its resources (";  // where booting stopped
};

// Returns true so that a case can hand the result straight back as its own; a failed read or edit
// throws instead.
bool EditDescription(ResourceFolder& folder, const std::function<void(json&)>& edit) {
  json description = ResourceFolder::Read(folder.Description());
  edit(description);
  ResourceFolder::Write(folder.Description(), description);
  return true;
}

bool EditStrings(ResourceFolder& folder, const std::function<void(json&)>& edit) {
  json strings = ResourceFolder::Read(folder.Strings());
  edit(strings);
  ResourceFolder::Write(folder.Strings(), strings);
  return true;
}

const DamageCase kDamage[] = {
    {"id beyond every integer",
     [](ResourceFolder& f) {
       return EditDescription(f, [](json& d) { Parameter(d, "CORVANE_GAMMA")["id"] = 1e20; });
     },
     "parameter CORVANE_GAMMA: id 1e+20 is not an integer from -2147483648 to 2147483647"},
    {"id just above the 32-bit range",
     [](ResourceFolder& f) {
       // 2147483648 is 2^31, one more than the largest 32-bit integer.
       return EditDescription(f,
                              [](json& d) { Parameter(d, "CORVANE_GAMMA")["id"] = 2147483648LL; });
     },
     "id 2147483648 is not an integer"},
    {"id above 2^32, which used to be cut to a small one",
     [](ResourceFolder& f) {
       // 4294968296 is 2^32 + 1000, so keeping only the low 32 bits would give 1000, a believable
       // id.
       return EditDescription(f,
                              [](json& d) { Parameter(d, "CORVANE_GAMMA")["id"] = 4294968296LL; });
     },
     "id 4294968296 is not an integer"},
    {"id that is not a number",
     [](ResourceFolder& f) {
       // The digits are quoted, so the value is a JSON string; the message names that type, not
       // the text.
       return EditDescription(f, [](json& d) { Parameter(d, "CORVANE_GAMMA")["id"] = "6503"; });
     },
     "id string is not an integer"},
    {"choice value beyond every integer",
     [](ResourceFolder& f) {
       return EditDescription(
           f, [](json& d) { Parameter(d, "CORVANE_NOISE_TYPE")["choices"][0]["value"] = 1e20; });
     },
     "parameter CORVANE_NOISE_TYPE: choice 1e+20 is not an integer"},
    {"choice value given twice",
     [](ResourceFolder& f) {
       return EditDescription(f, [](json& d) {
         json& choices = Parameter(d, "CORVANE_NOISE_TYPE")["choices"];
         choices[1]["value"] = choices[0]["value"];
       });
     },
     "parameter CORVANE_NOISE_TYPE: choice 2001 is given twice"},
    {"integer default beyond every integer",
     [](ResourceFolder& f) {
       return EditDescription(
           f, [](json& d) { Parameter(d, "CORVANE_NOISE_TYPE")["default"] = 1e20; });
     },
     "parameter CORVANE_NOISE_TYPE: default 1e+20 is not an integer"},
    {"two parameters with one id",
     [](ResourceFolder& f) {
       return EditDescription(f, [](json& d) { Parameter(d, "CORVANE_GAMMA")["id"] = 6500; });
     },
     "parameter CORVANE_GAMMA: id 6500 is taken by CORVANE_BRIGHTNESS"},
    {"two parameters with one name",
     [](ResourceFolder& f) {
       return EditDescription(
           f, [](json& d) { Parameter(d, "CORVANE_GAMMA")["name"] = "CORVANE_BRIGHTNESS"; });
     },
     "parameter name CORVANE_BRIGHTNESS is given twice"},
    {"min above max",
     [](ResourceFolder& f) {
       // Both bounds are set, so the case does not depend on the values in the shipped file.
       return EditDescription(f, [](json& d) {
         Parameter(d, "CORVANE_ROTATION")["min"] = 1.0;
         Parameter(d, "CORVANE_ROTATION")["max"] = -1.0;
       });
     },
     "parameter CORVANE_ROTATION: min 1.0 is above max -1.0"},
    {"slider range upside down",
     [](ResourceFolder& f) {
       return EditDescription(f, [](json& d) {
         Parameter(d, "CORVANE_GAMMA")["sliderMin"] = 2.0;
         Parameter(d, "CORVANE_GAMMA")["sliderMax"] = 1.0;
       });
     },
     "parameter CORVANE_GAMMA: sliderMin 2.0 is above sliderMax 1.0"},
    {"description given twice",
     [](ResourceFolder& f) {
       // The copy has another file name but the same description name inside. The message has to
       // blame the copy, not the original.
       fs::copy_file(f.Description(), f.Res() / "description" / "YCopy.json");
       return true;
     },
     "YCopy.json: description XCorvane is given twice"},
    {"symlink loop among the descriptions",
     [](ResourceFolder& f) {
#if defined(_WIN32)
       (void)f;
       return false;  // no symlinks to count on, and the message is the platform's own
#else
       std::error_code ec;
       // The target is relative to the link's own folder, so the link points to itself and can
       // never be resolved. Where links cannot be made, ec turns the case into a skip.
       fs::create_symlink("loop.json", f.Res() / "description" / "loop.json", ec);
       return !ec;
#endif
     },
     "loop.json: Too many levels of symbolic links"},
    // The description that the plug-in registers: missing, or not a file the host would read.
    {"description missing", [](ResourceFolder& f) { return fs::remove(f.Description()); },
     "the host: no description XCorvane in ", ": did not start ("},
    {"description a folder",
     [](ResourceFolder& f) {
       fs::remove(f.Description());
       return fs::create_directory(f.Description());
     },
     "XCorvane.json: a folder, not a resource file"},
    {"description a FIFO, which would block the host",
     [](ResourceFolder& f) {
#if defined(_WIN32)
       (void)f;
       return false;
#else
       // mkfifo fails if the name is taken, so the regular file has to go first.
       fs::remove(f.Description());
       return mkfifo(f.Description().c_str(), 0600) == 0;
#endif
     },
     "XCorvane.json: a FIFO, not a resource file"},
    {"description larger than any",
     [](ResourceFolder& f) {
       // Appending keeps the valid JSON in front, and trailing spaces are allowed after it, so
       // size is the only thing wrong.
       std::ofstream out(f.Description(), std::ios::binary | std::ios::app);
       // 16 << 20 is 16777216 bytes, or 16 MiB; the added spaces alone exceed it by one.
       out << std::string((16 << 20) + 1, ' ');
       return true;
     },
     "XCorvane.json: larger than 16 MiB, the most a resource file may hold"},
    {"string ID beyond 32 bits",
     [](ResourceFolder& f) { return EditStrings(f, [](json& s) { s["99999999999"] = "x"; }); },
     "string ID \"99999999999\" is outside -2147483648 to 2147483647"},
    {"string ID that is not a number",
     [](ResourceFolder& f) { return EditStrings(f, [](json& s) { s["2000x"] = "x"; }); },
     "string ID \"2000x\" is not a number"},
    {"string ID given twice",
     [](ResourceFolder& f) { return EditStrings(f, [](json& s) { s["020000"] = "x"; }); },
     "string ID 20000 is given twice"},
};

TEST(Resources, DamagedFoldersAreRefusedAtBootWithTheFileAndTheFault) {
  int index = 0;
  for (const DamageCase& c : kDamage) {
    SCOPED_TRACE(c.what);
    // A number serves as the folder name because the case descriptions hold spaces and
    // punctuation. Each case gets a new copy, so damage does not add up.
    ResourceFolder folder(std::to_string(index++));
    if (!c.damage(folder)) {
      std::cout << "[   SKIP   ] " << c.what << ": this file system cannot do it\n";
      continue;
    }
    {
      // The inner block destroys the host before the live resources are counted below, and before
      // the folder is deleted.
      host::Host host;
      const host::LoadResult result = host.Boot(folder.Library());
      EXPECT_FALSE(result);
      EXPECT_NE(result.error.find(c.step), std::string::npos) << result.error;
      EXPECT_NE(result.error.find(c.diagnostic), std::string::npos) << result.error;
      EXPECT_TRUE(host.Shaders().empty());
    }
    EXPECT_EQ(host::LiveResources(), 0);
  }
}

// The untouched copy boots, so the refusals above come from the damage alone.
TEST(Resources, AnUntouchedCopyBoots) {
  // Declared before the host, so it is destroyed after it and the files outlast their user.
  ResourceFolder folder("intact");
  host::Host host;
  const host::LoadResult result = host.Boot(folder.Library());
  EXPECT_TRUE(result) << result.error;
  EXPECT_EQ(host.Shaders().size(), 1u);
}

}  // namespace
}  // namespace corvane::testing
