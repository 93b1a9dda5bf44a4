// The three buttons, pressed through the host: the material set-up command, About and Help, and
// Message handing every message on to the shader base class.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/host/descriptions.h"
#include "corvane/host/layers.h"
#include "corvane/plugin/ids.h"
#include "support/plugin_fixture.h"

namespace corvane::testing {
namespace {

using host::Node;
using host::PluginShader;
using sdk::Int32;

// Common ground for the tests below: each one starts with a document that holds a single standard
// material without shaders. The helpers put shaders into materials, find the live ones again and
// compare what the host has recorded. The raw pointers here own nothing; material_ is a child of
// document_.
class CommandsTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the lines below would run on a host that was not set up.
    if (HasFatalFailure()) return;
    document_ = host_.CreateDocument();
    material_ = AddMaterial();
  }

  // The cast is unchecked, so the type must be one that the host allocates as a host::Material,
  // such as the standard or the plain one. The document takes the new node over and the pointer is
  // borrowed from it.
  host::Material* AddMaterial(Int32 type = sdk::kStandardMaterialType) {
    return static_cast<host::Material*>(document_->InsertChild(host_.Allocate(type)));
  }

  // The material owns the shader from here on. The reference stays good only until the shader is
  // removed from its material or the material goes.
  PluginShader& AddShader(host::Material& material, Int32 channel) {
    return Plugin(*material.AddShader(NewShader(), channel));
  }

  // Several tests compare this list as a whole or take its second element, so they depend on the
  // original coming before the copy that was made later.
  std::vector<Node*> Corvanes() const { return host_.NodesOfType(kCorvaneShaderId); }

  // Every notification went to `material`: the update message, a material update with both
  // options on and a global event with flags 0, `times` times each.
  void ExpectNotified(const Node& material, std::size_t times) {
    // The counts are totals since the records were last emptied, not since the last press. A test
    // that presses twice must pass the sum of both presses.
    const host::Records& records = host_.GetRecords();
    // The three size checks come first because the loop indexes all three lists with the same i; a
    // short list ends the helper here instead of being read past its end.
    ASSERT_EQ(records.nodeMessages.size(), times);
    ASSERT_EQ(records.materialUpdates.size(), times);
    ASSERT_EQ(records.events.size(), times);
    for (std::size_t i = 0; i < times; ++i) {
      EXPECT_EQ(records.nodeMessages[i].node, material.Serial());
      EXPECT_EQ(records.nodeMessages[i].type, sdk::kMsgUpdate);
      EXPECT_EQ(records.materialUpdates[i].material, material.Serial());
      EXPECT_TRUE(records.materialUpdates[i].first);
      EXPECT_TRUE(records.materialUpdates[i].second);
      EXPECT_EQ(records.events[i], 0);
    }
  }

  void ExpectNothingRecorded() {
    const host::Records& records = host_.GetRecords();
    EXPECT_TRUE(records.nodeMessages.empty());
    EXPECT_TRUE(records.materialUpdates.empty());
    EXPECT_TRUE(records.events.empty());
    EXPECT_TRUE(records.messageBoxes.empty());
    EXPECT_TRUE(records.openedFiles.empty());
  }

  // Asks by serial, so a test can check on a destroyed node without touching a pointer to it.
  bool Alive(std::uint64_t serial) const { return host_.Resolve(host::Link{serial}) != nullptr; }

  Node* document_ = nullptr;
  host::Material* material_ = nullptr;
};

// Settings that differ from every default, so that a copy made from defaults would show.
void ChangeSettings(host::Container& data) {
  data.Set(CORVANE_RING3_ENABLE, true);
  data.Set(CORVANE_RING2_WIDTH, 0.33);
  data.Set(CORVANE_ROTATION, 0.5);
  data.Set(CORVANE_NOISE_SEED, 7);
  data.Set(CORVANE_COLOR_MODE, 1);
  // The gradient is changed in place through the pointer, so its entry must already exist in the
  // container, as it does in a new shader.
  data.GetGradient(CORVANE_GRADIENT)->InsertKnot({{1, 1, 1}, 1, 0.4, 0.5, 0, 1});
}

// Entry by entry: the same kinds and the same values; gradients by their knots.
void ExpectSameEntries(const host::Container& got, const host::Container& want) {
  // Equal sizes, together with each wanted ID being found below, also rule out extra entries in
  // got.
  ASSERT_EQ(got.Entries().size(), want.Entries().size());
  for (const auto& [id, entry] : want.Entries()) {
    SCOPED_TRACE("ID " + std::to_string(id));
    const host::Entry* other = got.Find(id);
    ASSERT_NE(other, nullptr);
    // The kinds are compared before any value is read, because std::get throws when the variant
    // holds another alternative.
    ASSERT_EQ(host::TypeCode(*other), host::TypeCode(entry));
    if (const auto* gradient = std::get_if<host::GradientData>(&entry)) {
      const auto& knots = std::get<host::GradientData>(*other).Knots();
      ASSERT_EQ(knots.size(), gradient->Knots().size());
      for (std::size_t k = 0; k < knots.size(); ++k) {
        EXPECT_EQ(knots[k].pos, gradient->Knots()[k].pos);
      }
    } else if (std::holds_alternative<bool>(entry)) {
      EXPECT_EQ(std::get<bool>(*other), std::get<bool>(entry));
    } else if (std::holds_alternative<Int32>(entry)) {
      EXPECT_EQ(std::get<Int32>(*other), std::get<Int32>(entry));
    } else {
      // Whatever is not a gradient, bool or Int32 is read as a double here. An entry of a further
      // kind would make std::get throw, so it needs a branch of its own above.
      EXPECT_EQ(std::get<double>(*other), std::get<double>(entry));
    }
  }
}

// ---- Material set-up ---------------------------------------------------------------------------

TEST_F(CommandsTest, SetUpPutsACopyWithTheCurrentValuesIntoChannel7) {
  // The original sits in channel 3, so channel 7 is empty before the press and whatever appears
  // there was put there by the command.
  PluginShader& shader = AddShader(*material_, 3);
  ChangeSettings(shader.Data());
  // Taken before the press, so that both the copy and the original can be held against the same
  // earlier state.
  const host::Container before = shader.Data();

  EXPECT_TRUE(host::PressButton(shader, CORVANE_CMD_MATERIAL_SETUP));

  // The cast gives null for an empty channel as well as for a node of another class, so the next
  // line covers both.
  auto* copy = dynamic_cast<PluginShader*>(material_->ChannelShader(kGainChannel));
  ASSERT_NE(copy, nullptr);
  // Moving the original into channel 7 would also fill the channel; this tells a copy from a move.
  EXPECT_NE(copy, &shader);
  EXPECT_EQ(copy->Type(), kCorvaneShaderId);
  EXPECT_EQ(material_->Data().GetLink(sdk::MaterialChannelLink(kGainChannel)), copy->GetLink());
  EXPECT_EQ(copy->Parent(), material_);
  EXPECT_EQ(material_->Children().front().get(), copy) << "inserted at the head of the list";
  ExpectSameEntries(copy->Data(), before);

  // Find tells a missing entry from one that holds a default value. The std::get calls below also
  // fix the stored kinds: a bool for the switch and an Int32 for the mode.
  const host::Entry* flag = material_->Data().Find(sdk::kMaterialSetupSwitch);
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(std::get<bool>(*flag), true);
  const host::Entry* param = material_->Data().Find(sdk::kMaterialSetupMode);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(std::get<Int32>(*param), 1);

  // The original stays where it was, as it was.
  EXPECT_EQ(material_->ChannelShader(3), &shader);
  EXPECT_EQ(shader.Parent(), material_);
  ExpectSameEntries(shader.Data(), before);

  EXPECT_EQ(Corvanes().size(), 2u);
  EXPECT_EQ(ChildNoises().size(), 2u) << "the copy made its own child noise";
  ExpectNotified(*material_, 1);
}

// The first press finds channel 7 empty and notifies once. The second removes the first copy and
// inserts a new one, with a notification for each step, which makes 1 + 2 = 3.
TEST_F(CommandsTest, PressedTwiceLeavesExactlyOneCopy) {
  PluginShader& shader = AddShader(*material_, 3);
  host::PressButton(shader, CORVANE_CMD_MATERIAL_SETUP);
  // The serial is kept instead of the pointer, because the second press destroys this node.
  const std::uint64_t first = material_->ChannelShader(kGainChannel)->Serial();
  host::PressButton(shader, CORVANE_CMD_MATERIAL_SETUP);

  Node* second = material_->ChannelShader(kGainChannel);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(Alive(first)) << "the first copy was destroyed";
  EXPECT_EQ(Corvanes(), (std::vector<Node*>{&shader, second}));
  EXPECT_EQ(material_->Children().size(), 2u);
  EXPECT_EQ(ChildNoises().size(), 2u);
  ExpectNotified(*material_, 3);  // once for the first copy, twice for the replacement
}

// The layer shader holds a colour shader at its top level and a second Corvane shader in a folder.
// All of it must go, so the number of Corvane shaders is two before and after, but the second one
// is a different node.
TEST_F(CommandsTest, LayerShaderInChannel7IsReplacedWhole) {
  PluginShader& shader = AddShader(*material_, 3);
  auto layers = host::MakeLayerShader(host_);
  Node* colour = layers->ShaderOf(*layers->AddShaderLayer(host_.Allocate(host::kTypeColorShader)));
  Node* other = layers->ShaderOf(*layers->AddShaderLayer(NewShader(), layers->AddFolder()));
  // Read before std::move below, which leaves layers without its node.
  const std::uint64_t layerSerial = layers->Serial();
  material_->AddShader(std::move(layers), kGainChannel);
  // The move passed the layer shader on without destroying anything, so both pointers are still
  // good here; after the press only the serials may be used.
  const std::vector<std::uint64_t> beneath = {colour->Serial(), other->Serial()};

  EXPECT_TRUE(host::PressButton(shader, CORVANE_CMD_MATERIAL_SETUP));

  EXPECT_FALSE(Alive(layerSerial));
  for (const std::uint64_t serial : beneath) EXPECT_FALSE(Alive(serial));
  Node* copy = material_->ChannelShader(kGainChannel);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Type(), kCorvaneShaderId);
  EXPECT_EQ(Corvanes(), (std::vector<Node*>{&shader, copy}));
  EXPECT_EQ(material_->Children().size(), 2u);
  // One notification for the removal of the layer shader and one for the insertion of the copy.
  ExpectNotified(*material_, 2);
}

// The button is greyed out when the editor sees the shader in channel 7; pressed anyway, or when
// the editor cannot see it there, it must not destroy the shader it runs on.
TEST_F(CommandsTest, NothingChangesForAShaderInOrBeneathChannel7) {
  enum Where { kDirect, kFirstInLayers, kSecondInLayers, kInFolder, kInsideOtherShader };
  for (const Where where :
       {kDirect, kFirstInLayers, kSecondInLayers, kInFolder, kInsideOtherShader}) {
    SCOPED_TRACE("case " + std::to_string(where));
    // The cases share one host, and ExpectNothingRecorded needs empty lists, so what an earlier
    // case or this one's set-up left behind must not count.
    host_.GetRecords() = {};
    // A new material for each case, so that channel 7 starts out empty.
    host::Material* material = AddMaterial();
    // The direct and the inside-other-shader case leave this unused. It lives until the end of the
    // iteration, so it is in both node counts and does not upset their comparison.
    auto layers = host::MakeLayerShader(host_);
    PluginShader* shader = nullptr;
    switch (where) {
      case kDirect:
        shader = &AddShader(*material, kGainChannel);
        break;
      case kFirstInLayers:
      case kSecondInLayers:
      case kInFolder: {
        // Puts another Corvane shader in front, so the command has to look past the first layer
        // and tell its own shader from one of the same type.
        if (where == kSecondInLayers) layers->AddShaderLayer(NewShader());
        host::Layer* folder = where == kInFolder ? layers->AddFolder() : nullptr;
        shader = &Plugin(*layers->ShaderOf(*layers->AddShaderLayer(NewShader(), folder)));
        material->AddShader(std::move(layers), kGainChannel);
        break;
      }
      case kInsideOtherShader: {
        // Here the shader is a plain child of the colour shader in channel 7, not part of any
        // layer, so looking through layers alone would not find it.
        Node* colour = material->AddShader(host_.Allocate(host::kTypeColorShader), kGainChannel);
        shader = &Plugin(*colour->InsertChild(NewShader()));
        break;
      }
    }
    // The state to compare with is taken after the set-up and before the press.
    Node* channel7 = material->ChannelShader(kGainChannel);
    const std::size_t nodes = host_.LiveNodes();
    const std::size_t entries = material->Data().Entries().size();

    // True is the base class's answer, which Message passes on; it does not say that the command
    // did anything.
    EXPECT_TRUE(host::PressButton(*shader, CORVANE_CMD_MATERIAL_SETUP));

    EXPECT_EQ(material->ChannelShader(kGainChannel), channel7);
    // The owner is still reached from the shader through whatever layers or shaders lie between,
    // so it was neither destroyed nor detached.
    EXPECT_EQ(shader->GetMainOwner(), material);
    EXPECT_EQ(host_.LiveNodes(), nodes);
    EXPECT_EQ(material->Data().Entries().size(), entries);
    EXPECT_FALSE(material->Data().Has(sdk::kMaterialSetupSwitch));
    ExpectNothingRecorded();
  }
}

// Three places without a standard material above the shader: a material of another type, no parent
// at all, and directly in the document.
TEST_F(CommandsTest, OutsideAStandardMaterialNothingHappens) {
  host::Material* plain = AddMaterial(host::kTypePlainMaterial);
  PluginShader& inPlain = AddShader(*plain, 3);
  // Held here and inserted nowhere, so it must stay in scope until the loop has pressed its
  // button.
  auto loose = NewShader();
  PluginShader& inDocument = Plugin(*document_->InsertChild(NewShader()));
  const std::size_t nodes = host_.LiveNodes();

  for (PluginShader* shader : {&inPlain, &Plugin(*loose), &inDocument}) {
    EXPECT_TRUE(host::PressButton(*shader, CORVANE_CMD_MATERIAL_SETUP));
  }
  EXPECT_EQ(host_.LiveNodes(), nodes);
  EXPECT_EQ(plain->Data().Entries().size(), 1u) << "only the link of channel 3";
  // This standard material lies in the same document as inDocument; the command must not pick it
  // merely because it is near.
  EXPECT_TRUE(material_->Data().Entries().empty());
  ExpectNothingRecorded();
}

TEST_F(CommandsTest, FailedCopyLeavesChannel7EmptyAfterRemovingItsShader) {
  PluginShader& shader = AddShader(*material_, 3);
  const std::uint64_t old =
      material_->AddShader(host_.Allocate(host::kTypeColorShader), kGainChannel)->Serial();
  // Set after the original exists, so that the allocation of the copy is what fails.
  host_.GetFaults().unallocatableTypes.insert(kCorvaneShaderId);

  EXPECT_TRUE(host::PressButton(shader, CORVANE_CMD_MATERIAL_SETUP));

  EXPECT_FALSE(Alive(old));
  EXPECT_EQ(material_->ChannelShader(kGainChannel), nullptr);
  EXPECT_FALSE(material_->Data().Has(sdk::kMaterialSetupSwitch));
  EXPECT_FALSE(material_->Data().Has(sdk::kMaterialSetupMode));
  EXPECT_EQ(Corvanes(), std::vector<Node*>{&shader});
  EXPECT_EQ(material_->Children().size(), 1u);
  // The removal of the old shader is notified; the copy that never came adds nothing.
  ExpectNotified(*material_, 1);
}

// With the channel itself gone, the link is read from the material's data and the copy is taken
// from the list of live shaders, not from ChannelShader.
TEST_F(CommandsTest, MaterialWithoutChannel7StillGetsTheCopy) {
  PluginShader& shader = AddShader(*material_, 3);
  material_->RemoveChannel(kGainChannel);
  EXPECT_TRUE(host::PressButton(shader, CORVANE_CMD_MATERIAL_SETUP));
  ASSERT_EQ(Corvanes().size(), 2u);
  Node* copy = Corvanes()[1];
  EXPECT_EQ(material_->Data().GetLink(sdk::MaterialChannelLink(kGainChannel)), copy->GetLink());
  EXPECT_EQ(copy->Parent(), material_);
  ExpectNotified(*material_, 1);
}

// ---- About and Help ----------------------------------------------------------------------------

// The same shader in several states; About and Help depend on none of them.
void ApplyState(int state, host::Container& data, host::Container& settings) {
  switch (state) {
    case 0:
      break;
    case 1:
      data.Set(CORVANE_COLOR_MODE, 1);
      for (int n = 1; n <= kRingLayerCount; ++n) data.Set(RingParameter(n, kRingEnable), false);
      break;
    case 2:
      // Neither of the two engine numbers that the host header names, so this stands for an
      // unknown renderer.
      settings.Set(sdk::kRenderSettingsEngine, 777);
      data.Set(CORVANE_ASPECT_MODE, 2);
      break;
    default:
      // Outside the choices 0 and 1 that the description offers for this parameter.
      data.Set(CORVANE_COLOR_MODE, 5);
      for (int n = 1; n <= kRingLayerCount; ++n) data.Set(RingParameter(n, kRingEnable), true);
      break;
  }
}

// A newline at the end adds no line, but an empty line in between is kept: "a\n\nb\n" gives "a",
// "" and "b". The About test relies on this to notice blank lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(CommandsTest, AboutShowsTheSameThreeLinesWhateverTheSettings) {
  PluginShader& shader = AddShader(*material_, kGainChannel);
  for (int state = 0; state < 4; ++state) {
    ApplyState(state, shader.Data(), host_.RenderSettings(document_)->Data());
    EXPECT_TRUE(host::PressButton(shader, CORVANE_CMD_ABOUT));
  }
  const auto& boxes = host_.GetRecords().messageBoxes;
  // One box for each state. The assertion also guards boxes[0], which is read below.
  ASSERT_EQ(boxes.size(), 4u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.style, sdk::kMessageBoxAboutStyle);
    EXPECT_EQ(box.text, boxes[0].text);
  }
  const std::vector<std::string> lines = Lines(boxes[0].text);
  ASSERT_EQ(lines.size(), 3u) << boxes[0].text;
  EXPECT_NE(lines[0].find("Corvane"), std::string::npos) << "line 1 names the shader";
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.empty());
    // The text must hold no web or mail address, whichever of its lines that might be in.
    for (const char* web : {"http", "www", ".com", "@"}) {
      EXPECT_EQ(line.find(web), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(host_.GetRecords().openedFiles.empty());
  EXPECT_TRUE(host_.GetRecords().nodeMessages.empty());
}

TEST_F(CommandsTest, HelpOpensTheDocumentBesideThePluginWhateverTheSettings) {
  PluginShader& shader = AddShader(*material_, 3);
  for (int state = 0; state < 4; ++state) {
    ApplyState(state, shader.Data(), host_.RenderSettings(document_)->Data());
    EXPECT_TRUE(host::PressButton(shader, CORVANE_CMD_HELP));
  }
#if defined(_WIN32)
  const char* separator = "\\";
#else
  const char* separator = "/";
#endif
  // PluginPath may be relative, while the comparison below is of whole strings, so the folder is
  // made absolute first.
  const std::string folder = std::filesystem::absolute(PluginPath()).parent_path().string();
  const std::string expected = folder + separator + "corvaneshader.pdf";
  EXPECT_EQ(host_.GetRecords().openedFiles, std::vector<std::string>(4, expected));
  EXPECT_TRUE(host_.GetRecords().messageBoxes.empty());
  EXPECT_TRUE(host_.GetRecords().nodeMessages.empty());

#if defined(CORVANE_HELP_DOCUMENT_BUILT)
  // The build made the document there (builds with the corvane command make it).
  std::ifstream pdf(expected, std::ios::binary);
  ASSERT_TRUE(pdf) << expected;
  // Sized in advance because read writes into the existing characters. A file shorter than five
  // bytes leaves zero bytes behind and fails the comparison.
  std::string magic(5, '\0');
  pdf.read(magic.data(), 5);
  EXPECT_EQ(magic, "%PDF-");
#endif
}

// ---- Message -----------------------------------------------------------------------------------

TEST_F(CommandsTest, MessageHandsEveryTypeToTheBase) {
  // Directly in the document, so the set-up command has no material to work on; its return value
  // must be the base's all the same.
  PluginShader& shader = Plugin(*document_->InsertChild(NewShader()));
  for (const bool base : {true, false}) {
    host_.GetFaults().baseMessageResult = base;
    for (const Int32 type : {0, 1, 5, 17, 19, 1000}) {
      EXPECT_EQ(shader.Message(type, nullptr), base) << "type " << type;
    }
    // The message type promises a record, but the pointer is null, so Message must test it before
    // reading the command's ID.
    EXPECT_EQ(shader.Message(sdk::kMsgDescriptionCommand, nullptr), base)
        << "a command without its record";
    // The type is spelled out because a bare braced list in a range-for compiles only when its
    // elements all have the same type.
    for (const Int32 id :
         std::initializer_list<Int32>{CORVANE_CMD_MATERIAL_SETUP, CORVANE_CMD_ABOUT,
                                      CORVANE_CMD_HELP, CORVANE_RING1_ENABLE, 12000}) {
      EXPECT_EQ(host::PressButton(shader, id), base) << "button " << id;
    }
  }
  // Two rounds with one About and one Help each. The counts show that the commands also run when
  // the base answers false.
  EXPECT_EQ(host_.GetRecords().messageBoxes.size(), 2u);
  EXPECT_EQ(host_.GetRecords().openedFiles.size(), 2u);
}

// A command is told apart by the first level of its path alone.
TEST_F(CommandsTest, CommandsAreReadFromTheFirstLevel) {
  PluginShader& shader = AddShader(*material_, 3);
  sdk::CommandRecord about;
  about.id = sdk::OneLevel(CORVANE_CMD_ABOUT, sdk::kTypeButton);
  about.id.depth = 2;
  // A Help button on the second level, which must be ignored: the first message shows the About
  // box and opens no file.
  about.id.level[1] = {CORVANE_CMD_HELP, sdk::kTypeButton, 0};
  EXPECT_TRUE(shader.Message(sdk::kMsgDescriptionCommand, &about));
  sdk::CommandRecord other;
  // The first level is now an ordinary float parameter, so the Help button beneath it must not
  // start anything either.
  other.id = sdk::OneLevel(CORVANE_RING1_VALUE, sdk::kTypeFloat);
  other.id.depth = 2;
  other.id.level[1] = {CORVANE_CMD_HELP, sdk::kTypeButton, 0};
  EXPECT_TRUE(shader.Message(sdk::kMsgDescriptionCommand, &other));
  // The single box comes from the first message; the second adds none.
  EXPECT_EQ(host_.GetRecords().messageBoxes.size(), 1u);
  EXPECT_TRUE(host_.GetRecords().openedFiles.empty());
}

}  // namespace
}  // namespace corvane::testing
