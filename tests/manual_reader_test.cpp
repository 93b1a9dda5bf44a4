// The help document the build made, read as a reader's tools read it (poppler's pdftotext,
// pdfimages, pdftohtml and pdfinfo): the contents and their links lead where they say, the outline
// has every control, no row of pictures repeats a picture or another row, no heading is left at a
// page's foot, and each recipe's picture is what `corvane render` makes of its --set lines.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/corvane_process.h"
#include "support/plugin_fixture.h"

extern char** environ;

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kDocument = fs::path(CORVANE_PLUGIN_PATH).parent_path() / "corvaneshader.pdf";

// Runs a tool with its output into `out`; fails the test when it does not exit with 0.
void RunTool(const std::vector<std::string>& command, const fs::path& out) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0) << command[0];
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command[0] << " failed";
}

struct Codes {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgb;  // 8-bit codes as the file holds them
  bool operator==(const Codes&) const = default;
};

Codes ReadPng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Codes codes;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
    return codes;
  }
  image.format = PNG_FORMAT_RGB;
  codes.width = image.width;
  codes.height = image.height;
  codes.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, codes.rgb.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
  }
  return codes;
}

// A binary PPM as pdfimages writes it: "P6", width, height, 255, then the codes.
Codes ReadPpm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned top = 0;
  Codes codes;
  in >> magic >> codes.width >> codes.height >> top;
  in.get();
  EXPECT_TRUE(magic == "P6" && top == 255) << path;
  codes.rgb.resize(static_cast<std::size_t>(codes.width) * codes.height * 3);
  in.read(reinterpret_cast<char*>(codes.rgb.data()),
          static_cast<std::streamsize>(codes.rgb.size()));
  EXPECT_TRUE(in) << path;
  return codes;
}

// What pdftohtml -xml says of a page: its texts (with their font sizes) and its images, in the
// order they are drawn.
struct Box {
  int page;
  double top, left, width, height;
  std::string text;   // a text's words, markup removed; an image's file
  double size = 0.0;  // a text's font size
  bool bold = false;
  bool link = false;
  int linkPage = 0;  // the page a link leads to
};

struct Layout {
  std::vector<Box> texts;
  std::vector<Box> images;
  struct Item {
    int level;
    int page;
    std::string title;
  };
  std::vector<Item> outline;
};

std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},    {"&gt;", ">"},
                                                          {"&quot;", "\""}, {"&#34;", "\""},
                                                          {"&#39;", "'"},   {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return text;
}

Layout ReadLayout(const fs::path& xml) {
  Layout layout;
  std::ifstream in(xml);
  std::string line;
  const std::regex page(R"re(<page number="(\d+)")re");
  const std::regex font(R"re(<fontspec id="(\d+)" size="(-?\d+)")re");
  const std::regex box(
      R"re(<(text|image) top="(-?\d+)" left="(-?\d+)" width="(\d+)" height="(\d+)"(?: font="(\d+)")?(?: src="([^"]*)")?[^>]*>(.*?)(?:</text>)?$)re");
  const std::regex item(R"re(<item page="(\d+)">(.*)</item>)re");
  const std::regex tags("<[^>]*>");
  const std::regex href(R"re(<a href="[^"#]*#(\d+)")re");
  std::map<int, double> sizes;
  int current = 0;
  int level = 0;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, page)) current = std::stoi(m[1]);
    if (std::regex_search(line, m, font)) sizes[std::stoi(m[1])] = std::stod(m[2]);
    if (line.find("<outline") != std::string::npos) ++level;
    if (line.find("</outline>") != std::string::npos) --level;
    if (std::regex_search(line, m, item)) {
      layout.outline.push_back({level, std::stoi(m[1]), Unescape(m[2])});
      continue;
    }
    if (!std::regex_search(line, m, box)) continue;
    Box b{current, std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5]), {}};
    if (m[1] == "image") {
      b.text = m[7];
      layout.images.push_back(b);
    } else {
      const std::string inner = m[8];
      b.text = Unescape(std::regex_replace(inner, tags, ""));
      b.size = m[6].matched ? sizes[std::stoi(m[6])] : 0.0;
      b.bold = inner.find("<b>") != std::string::npos;
      b.link = inner.find("<a ") != std::string::npos;
      std::smatch target;
      if (std::regex_search(inner, target, href)) b.linkPage = std::stoi(target[1]);
      layout.texts.push_back(b);
    }
  }
  return layout;
}

// The images pdfimages extracted (-p: img-PAGE-NUMBER.ppm), by page in the order they are drawn.
std::map<int, std::vector<fs::path>> ExtractedImages(const fs::path& folder) {
  std::map<int, std::vector<std::pair<int, fs::path>>> found;
  const std::regex name(R"(img-(\d+)-(\d+)\.ppm)");
  std::smatch m;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (std::regex_match(file, m, name)) {
      found[std::stoi(m[1])].push_back({std::stoi(m[2]), entry.path()});
    }
  }
  std::map<int, std::vector<fs::path>> images;
  for (auto& [page, list] : found) {
    std::sort(list.begin(), list.end());
    for (const auto& [number, path] : list) images[page].push_back(path);
  }
  return images;
}

class ManualAsRead : public ::testing::Test {
 protected:
  // The tools' readings are made once per document and kept in the build tree, since every
  // test of the suite runs in a process of its own: made in a folder of this process's, then
  // renamed into place, so that processes starting together never see half a reading.
  static void SetUpTestSuite() {
    const auto made = [](const fs::path& file) {
      return std::to_string(fs::last_write_time(file).time_since_epoch().count());
    };
    const std::string stamp = std::to_string(fs::file_size(kDocument)) + "-" + made(kDocument) +
                              "-" + made(CORVANE_CLI_PATH);
    const fs::path readings = fs::path(CORVANE_TESTS_BINARY_DIR) / "manual_read";
    work_ = readings / stamp;
    if (!fs::exists(work_ / "done")) {
      const fs::path fresh = readings / (stamp + ".part" + std::to_string(getpid()));
      fs::remove_all(fresh);
      fs::create_directories(fresh / "images");
      ASSERT_NO_FATAL_FAILURE(ReadDocument(fresh));
      std::ofstream(fresh / "done") << kDocument.string() << "\n";
      std::error_code taken;
      fs::rename(fresh, work_, taken);
      if (taken) fs::remove_all(fresh);  // another process's reading got there first
      ASSERT_TRUE(fs::exists(work_ / "done")) << work_;
      for (const fs::directory_entry& earlier : fs::directory_iterator(readings)) {
        const std::string name = earlier.path().filename().string();
        if (name != stamp && name.find(".part") == std::string::npos) fs::remove_all(earlier);
      }
    }
    std::ifstream describe(work_ / "describe.json");
    describe_ = json::parse(describe);
    // Where pdftohtml places each image, with the pixels pdfimages extracted for it.
    layout_ = ReadLayout(work_ / "images" / "doc.xml");
    std::map<int, std::vector<fs::path>> extracted = ExtractedImages(work_ / "images");
    std::map<int, std::size_t> used;
    for (Box& image : layout_.images) {
      const std::vector<fs::path>& onPage = extracted[image.page];
      ASSERT_LT(used[image.page], onPage.size()) << "page " << image.page;
      image.text = onPage[used[image.page]++].string();
    }
    for (const auto& [page, list] : extracted)
      ASSERT_EQ(used[page], list.size()) << "page " << page;
  }
  static void ReadDocument(const fs::path& work) {
    RunTool(
        {"pdftohtml", "-xml", "-i", "-q", "-nodrm", kDocument.string(), (work / "doc").string()},
        work / "pdftohtml.out");
    RunTool({"pdftohtml", "-xml", "-q", "-nodrm", kDocument.string(),
             (work / "images" / "doc").string()},
            work / "pdftohtml-images.out");
    RunTool({"pdfimages", "-p", kDocument.string(), (work / "images" / "img").string()},
            work / "pdfimages.out");
    RunTool({"pdfinfo", "-dests", kDocument.string()}, work / "dests.txt");
    RunTool({CORVANE_CLI_PATH, "describe", "--json"}, work / "describe.json");
  }

  static std::string PageText(int page) {
    const fs::path out = work_ / ("page" + std::to_string(page) + ".txt");
    if (!fs::exists(out)) {
      const fs::path part = out.string() + ".part" + std::to_string(getpid());
      RunTool({"pdftotext", "-enc", "UTF-8", "-raw", "-f", std::to_string(page), "-l",
               std::to_string(page), kDocument.string(), "-"},
              part);
      fs::rename(part, out);
    }
    return ReadText(out);
  }

  // The named destinations and their pages, as pdfinfo lists them.
  static std::map<std::string, int> Destinations() {
    std::map<std::string, int> pages;
    std::ifstream in(work_ / "dests.txt");
    std::string line;
    const std::regex dest(R"re(^\s*(\d+)\s+\[.*\]\s+"(.*)"\s*$)re");
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, dest)) pages[m[2]] = std::stoi(m[1]);
    }
    return pages;
  }

  static inline fs::path work_;
  static inline json describe_;
  static inline Layout layout_;  // with the images' files from pdfimages
};

// The contents page names every group and control with the page it is on, each entry a link, and
// every link of the document leads to a destination that exists.
TEST_F(ManualAsRead, ContentsNameEachControlWithItsPageAndLink) {
  const Layout& layout = layout_;
  const std::map<std::string, int> destinations = Destinations();
  double footer = 0.0;
  for (const Box& text : layout.texts) {
    if (text.page == 2) footer = std::max(footer, text.top);
  }
  std::vector<Box> contents;
  for (const Box& text : layout.texts) {
    if (text.page == 2 && text.top < footer - 2.0) contents.push_back(text);
  }
  ASSERT_TRUE(std::any_of(contents.begin(), contents.end(),
                          [](const Box& text) { return text.text == "Contents"; }));
  // Read as the page is read: the left column from the top, then the right one.
  double lowest = contents.front().left;
  double highest = 0.0;
  for (const Box& text : contents) {
    lowest = std::min(lowest, text.left);
    highest = std::max(highest, text.left + text.width);
  }
  const double middle = (lowest + highest) / 2;
  std::stable_sort(contents.begin(), contents.end(), [&](const Box& a, const Box& b) {
    const bool right = a.left >= middle;
    const bool otherRight = b.left >= middle;
    return right != otherRight ? otherRight : a.top < b.top;
  });
  // An entry is a label with its page number on the same line to its right, both links to the
  // page they name.
  const auto pageOf = [&](const Box& label) {
    for (const Box& number : contents) {
      if (number.left > label.left && std::abs(number.top - label.top) < 2.0 &&
          !number.text.empty() && std::all_of(number.text.begin(), number.text.end(), ::isdigit)) {
        const int page = std::stoi(number.text);
        EXPECT_EQ(number.linkPage, page) << label.text;
        EXPECT_EQ(label.linkPage, page) << label.text;
        return page;
      }
    }
    return 0;
  };
  std::size_t next = 0;
  const auto entry = [&](const std::string& label) -> int {
    for (; next < contents.size(); ++next) {
      if (contents[next].text == label) return pageOf(contents[next++]);
    }
    ADD_FAILURE() << "the contents have no entry \"" << label << "\" in its place";
    return 0;
  };
  for (const json& group : describe_["groups"]) {
    const std::string name = group;
    const int groupPage = entry(name);
    EXPECT_EQ(groupPage, destinations.at("group:" + name)) << name;
    EXPECT_THAT(PageText(groupPage), ::testing::HasSubstr(name));
    for (const json& control : describe_["controls"]) {
      if (control["group"] != group) continue;
      const std::string id = control["name"];
      const int page = entry(control["label"]);
      SCOPED_TRACE(id);
      EXPECT_EQ(page, destinations.at("control:" + id));
      // The control's section is on that page: its parameter name is printed beside its heading.
      EXPECT_THAT(PageText(page), ::testing::HasSubstr(id));
    }
  }
  // Every link leads somewhere: cairo writes each link annotation with its destination's name.
  const std::string pdf = ReadText(kDocument);
  std::set<std::string> targets;
  int links = 0;
  for (std::size_t at = pdf.find("/Subtype /Link"); at != std::string::npos;
       at = pdf.find("/Subtype /Link", at + 1)) {
    ++links;
    const std::size_t end = pdf.find("endobj", at);
    const std::size_t dest = pdf.find("/Dest (", at);
    ASSERT_LT(dest, end) << "a link without a destination";
    targets.insert(pdf.substr(dest + 7, pdf.find(')', dest) - dest - 7));
  }
  EXPECT_GE(links, static_cast<int>(describe_["controls"].size()));
  for (const std::string& target : targets) {
    EXPECT_EQ(destinations.count(target), 1u) << "a link leads to a missing \"" << target << "\"";
  }
  for (const json& control : describe_["controls"]) {
    EXPECT_EQ(targets.count("control:" + control["name"].get<std::string>()), 1u)
        << control["name"] << " is never linked to";
  }
  EXPECT_NE(pdf.find("/PageMode /UseOutlines"), std::string::npos)
      << "the document does not open with its outline shown";
}

// The outline holds each group with its controls under it, each at its page.
TEST_F(ManualAsRead, OutlineHasOneEntryPerControl) {
  const Layout& layout = layout_;
  const std::map<std::string, int> destinations = Destinations();
  for (const json& group : describe_["groups"]) {
    const auto top = std::find_if(layout.outline.begin(), layout.outline.end(), [&](const auto& i) {
      return i.level == 1 && i.title == group.get<std::string>();
    });
    ASSERT_NE(top, layout.outline.end()) << group;
    auto child = top + 1;
    for (const json& control : describe_["controls"]) {
      if (control["group"] != group) continue;
      ASSERT_NE(child, layout.outline.end());
      EXPECT_EQ(child->level, 2) << control["name"];
      EXPECT_EQ(child->title, control["label"].get<std::string>());
      EXPECT_EQ(child->page, destinations.at("control:" + control["name"].get<std::string>()));
      ++child;
    }
    EXPECT_TRUE(child == layout.outline.end() || child->level == 1)
        << group << " has more entries than controls";
  }
}

// The swatches of a row (same page, same height on it, same size) differ from each other, and no
// row repeats another.
TEST_F(ManualAsRead, NoRowOfPicturesRepeats) {
  const Layout& layout = layout_;
  // The swatches are the pictures of the size most of them have.
  std::map<double, int> widths;
  for (const Box& image : layout.images) ++widths[image.width];
  const double swatch = std::max_element(widths.begin(), widths.end(), [](auto a, auto b) {
                          return a.second < b.second;
                        })->first;
  std::map<std::pair<int, double>, std::vector<Codes>> rows;
  for (const Box& image : layout.images) {
    if (image.width == swatch && image.height == swatch) {
      rows[{image.page, image.top}].push_back(ReadPpm(image.text));
    }
  }
  std::map<std::string, std::string> seen;  // a row's codes, and where it was
  int swatchRows = 0;
  for (const auto& [where, row] : rows) {
    const std::string name = "the row on page " + std::to_string(where.first) + " at " +
                             std::to_string(static_cast<int>(where.second));
    if (row.size() < 2) continue;
    ++swatchRows;
    for (std::size_t i = 0; i < row.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(row[i] == row[j])
            << name << ": pictures " << j << " and " << i << " are the same";
      }
    }
    std::string all;
    for (const Codes& codes : row) all.append(codes.rgb.begin(), codes.rgb.end());
    const auto [first, fresh] = seen.emplace(all, name);
    EXPECT_TRUE(fresh) << name << " repeats " << first->second;
  }
  EXPECT_GT(swatchRows, 30);
}

// A heading (an outline entry's title, on its page, in a font larger than most text's) always
// has something below it on its page, above the footer.
TEST_F(ManualAsRead, NoHeadingAloneAtAPageFoot) {
  const Layout& layout = layout_;
  std::map<double, int> sizes;
  for (const Box& text : layout.texts) ++sizes[text.size];
  const double common = std::max_element(sizes.begin(), sizes.end(), [](auto a, auto b) {
                          return a.second < b.second;
                        })->first;
  std::set<std::pair<int, std::string>> titles;
  for (const Layout::Item& item : layout.outline) titles.insert({item.page, item.title});
  std::map<int, double> footer;  // the lowest line of each page
  for (const Box& text : layout.texts) footer[text.page] = std::max(footer[text.page], text.top);
  int headings = 0;
  for (const Box& heading : layout.texts) {
    if (heading.size <= common || titles.count({heading.page, heading.text}) == 0) continue;
    ++headings;
    const double below = heading.top + heading.height;
    const auto follows = [&](const Box& b) {
      return b.page == heading.page && b.top >= below - 1.0 && b.top < footer[b.page] - 2.0;
    };
    const bool text = std::any_of(layout.texts.begin(), layout.texts.end(), follows);
    const bool image = std::any_of(layout.images.begin(), layout.images.end(), follows);
    EXPECT_TRUE(text || image) << "\"" << heading.text << "\" is alone at the foot of page "
                               << heading.page;
  }
  EXPECT_GE(headings, static_cast<int>(describe_["controls"].size()));
}

// Each recipe's picture is the image `corvane render` writes from the --set lines printed beside
// it, at the picture's size.
TEST_F(ManualAsRead, RecipesPicturesAreTheirCommandsRenders) {
  const Layout& layout = layout_;
  const auto recipes = std::find_if(layout.outline.begin(), layout.outline.end(),
                                    [](const auto& i) { return i.title == "Recipes"; });
  ASSERT_NE(recipes, layout.outline.end());
  int checked = 0;
  for (auto item = recipes + 1; item != layout.outline.end() && item->level == 2; ++item) {
    SCOPED_TRACE(item->title);
    // The recipe's text runs from its title to the next title or the page's end.
    const std::string page = PageText(item->page);
    const std::size_t start = page.find(item->title);
    ASSERT_NE(start, std::string::npos);
    const auto following = item + 1;
    std::size_t end = page.size();
    if (following != layout.outline.end() && following->level == 2 &&
        following->page == item->page) {
      end = page.find(following->title, start + 1);
    }
    const std::string text = page.substr(start, end - start);
    std::vector<std::string> sets;
    const std::regex set(R"(--set\s+(\S+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), set);
         it != std::sregex_iterator(); ++it) {
      sets.push_back((*it)[1]);
    }
    ASSERT_FALSE(sets.empty());
    // The recipe's picture: the largest image on its page at or below its title's height.
    const Box* title = nullptr;
    for (const Box& t : layout.texts) {
      if (t.page == item->page && t.text == item->title) title = &t;
    }
    ASSERT_NE(title, nullptr);
    const Box* picture = nullptr;
    for (const Box& image : layout.images) {
      if (image.page == item->page && std::abs(image.top - title->top) < 4.0) picture = &image;
    }
    ASSERT_NE(picture, nullptr) << "no picture beside the recipe's title";
    const Codes shown = ReadPpm(picture->text);
    std::vector<std::string> args{
        "render", "--quiet",
        "--size", std::to_string(shown.width) + "x" + std::to_string(shown.height),
        "-o",     "recipe.png"};
    for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
    const Outcome rendered = RunCorvane(Launch(args), work_);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_TRUE(ReadPng(work_ / "recipe.png") == shown)
        << "the picture is not what its command renders";
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

}  // namespace
}  // namespace corvane::testing
