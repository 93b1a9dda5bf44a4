// Typed parameter values from text and JSON, and back.
#include "scene/params.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "corvane/host/gradient.h"
#include "scene/json_input.h"
#include "support/suggest.h"
#include "support/text.h"

namespace corvane::scene {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// By interpolation code, sdk::kInterpolationStep to sdk::kInterpolationCubic.
const char* const kInterpolationNames[] = {"step", "linear", "smooth", "cubic"};
constexpr auto kInterpolationCount = static_cast<host::Int32>(std::size(kInterpolationNames));
// The array is indexed by code, so the names must stand in code order. The assertion pins only the
// two ends, step at 0 and cubic at 3; the order of linear and smooth between them rests on the
// list itself.
static_assert(sdk::kInterpolationStep == 0 && sdk::kInterpolationCubic == kInterpolationCount - 1);

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char holds for bytes above 127 on many platforms. It works byte by byte, so it suits ASCII
// words and names.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text, valid as long as that text is. Text that is all
// white space comes back empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Keeps empty parts, so the callers can refuse a doubled or trailing separator: "a,,b" gives three
// parts, "a," gives "a" and an empty one, and empty text gives one empty part. The result
// therefore never has zero parts. The parts are views into `text`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// What a person wrote, in double quotes, cut short when long.
std::string Quoted(std::string_view text) { return QuotedExcerpt(text); }

// The whole of `text` as a finite double; from_chars takes no sign '+' and no spaces. A number
// too small for a double reads as the nearest one (zero), as a JSON reader reads it; one too large
// is refused.
bool ReadDouble(std::string_view text, double& value) {
  // `value` may be written even when the result is false ("1.5x" leaves 1.5 in it), so a caller
  // must not use it after a failure.
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // This comes before the range check because from_chars also moves past the whole number when it
  // is out of range: "1e400x" has to fail here as malformed and not reach strtod.
  if (end != text.data() + text.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // A well-formed decimal number out of range: strtod rounds it correctly, to zero or a
    // subnormal when it is tiny, to infinity when it is huge (the command keeps the C locale).
    const std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
    return std::isfinite(value);
  }
  // from_chars also reads "inf" and "nan" without an error; isfinite turns them away.
  return ec == std::errc() && std::isfinite(value);
}

// Why `text` is not a value for a float parameter.
std::string NotANumber(std::string_view text) {
  // Called after ReadDouble has refused the same text, and repeats its trimming and sign handling
  // to find the reason. A tiny number also gives result_out_of_range, but ReadDouble accepts
  // those, so here that code means a number too large.
  text = Trim(text);
  double value = 0.0;
  const std::string_view digits = !text.empty() && text.front() == '+' ? text.substr(1) : text;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!digits.empty() && ec == std::errc::result_out_of_range &&
      end == digits.data() + digits.size()) {
    return Quoted(text) + " is out of the range of a floating-point number (about ±1.8e308)";
  }
  const std::string_view magnitude =
      !digits.empty() && digits.front() == '-' ? digits.substr(1) : digits;
  // Setting bit 0x20 turns 'X' into 'x', so both spellings match. For "-0X1F" the minus is dropped
  // first and the remaining "0X1F" is recognised by its first two characters.
  if (magnitude.size() > 1 && magnitude[0] == '0' && (magnitude[1] | 0x20) == 'x') {
    return Quoted(text) + " is not a decimal number (hexadecimal ones are not taken)";
  }
  return Quoted(text) + " is not a finite number";
}

// Takes whole decimal integers only. "12.0" fails because reading stops at the point, and
// "2147483648" fails because from_chars reports it out of range instead of wrapping. As in
// ReadDouble, `value` counts only when the result is true.
bool ReadInt32(std::string_view text, host::Int32& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Both bounds are inclusive and either may be absent. Integers come through here as doubles, which
// hold every 32-bit integer exactly, so the comparison loses nothing.
void CheckRange(const host::ParameterDef& def, double value) {
  if (def.min && value < *def.min) {
    throw InputError(FormatNumber(value) + " is below the minimum " + FormatNumber(*def.min));
  }
  if (def.max && value > *def.max) {
    throw InputError(FormatNumber(value) + " is above the maximum " + FormatNumber(*def.max));
  }
}

// Joins the choices as a sentence would, with "or" before the last: values 0 to 2 labelled A, B
// and C give "0 (A), 1 (B) or 2 (C)". A single choice gets no separator.
std::string ChoiceList(const host::ParameterDef& def) {
  std::string list;
  for (std::size_t i = 0; i < def.choices.size(); ++i) {
    if (i > 0) list += i + 1 == def.choices.size() ? " or " : ", ";
    list += std::to_string(def.choices[i].value) + " (" + def.choices[i].label + ")";
  }
  return list;
}

host::Entry CheckedChoice(const host::ParameterDef& def, host::Int32 value) {
  for (const host::ChoiceDef& choice : def.choices) {
    if (choice.value == value) return value;
  }
  throw InputError(std::to_string(value) + " is not one of the choices " + ChoiceList(def));
}

host::Entry CheckedFloat(const host::ParameterDef& def, double value) {
  CheckRange(def, value);
  return value;
}

// A parameter with choices is checked against that list alone; its minimum and maximum are not
// consulted, since a value between them need not be a choice.
host::Entry CheckedInt(const host::ParameterDef& def, host::Int32 value) {
  if (!def.choices.empty()) return CheckedChoice(def, value);
  CheckRange(def, value);
  return value;
}

[[noreturn]] void ButtonHasNoValue(const host::ParameterDef& def) {
  throw InputError(def.name + " is a button and holds no value (press it with `corvane press`)");
}

// Takes a name in any case or the code as digits, so "Smooth" and "2" both give 2. Codes are
// compared as text, which means "02" and "2.0" are refused.
host::Int32 ParseInterpolation(std::string_view text) {
  const std::string name = Lower(Trim(text));
  for (host::Int32 code = 0; code < kInterpolationCount; ++code) {
    if (name == kInterpolationNames[code] || name == std::to_string(code)) return code;
  }
  throw InputError("interpolation " + Quoted(text) + " is not step, linear, smooth or cubic");
}

// A code without a name is written as its number, which also keeps the lookup inside the array.
std::string InterpolationName(host::Int32 code) {
  return code >= 0 && code < kInterpolationCount ? kInterpolationNames[code] : std::to_string(code);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

host::Vec3 ParseColor(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '#') {
    double rgb[3];
    // The length is checked before any digit is read, so the indexes 1 to 6 below stay inside the
    // text.
    bool good = text.size() == 7;
    for (int i = 0; good && i < 3; ++i) {
      const int hi = HexDigit(text[1 + 2 * i]);
      const int lo = HexDigit(text[2 + 2 * i]);
      good = hi >= 0 && lo >= 0;
      // Two hex digits give 0 to 255, scaled to 0 to 1: "#FF8000" becomes 1, 128/255 (about 0.502)
      // and 0. When a digit was bad the result is meaningless, but `good` is then false and it is
      // never returned.
      rgb[i] = (hi * 16 + lo) / 255.0;
    }
    if (good) return {rgb[0], rgb[1], rgb[2]};
  } else {
    // The components are separated by slashes because commas already separate knots and colons the
    // fields of a knot. Unlike the hex form, this one is not limited to 0 to 1; CheckedKnot sets
    // the bounds for a knot's colour.
    const auto parts = Split(text, '/');
    double rgb[3];
    if (parts.size() == 3 && ReadDouble(parts[0], rgb[0]) && ReadDouble(parts[1], rgb[1]) &&
        ReadDouble(parts[2], rgb[2])) {
      return {rgb[0], rgb[1], rgb[2]};
    }
  }
  throw InputError("colour " + Quoted(text) + " is neither #RRGGBB nor R/G/B");
}

double KnotPosition(double position) {
  if (position < 0.0 || position > 1.0) {
    throw InputError("knot position " + FormatNumber(position) + " is outside [0, 1]");
  }
  return position;
}

// The largest colour component a knot may have, times its brightness: a 32-bit float's range,
// the most an image holds. The gradient editor takes no more, and beyond it the gradient's own
// arithmetic (a cubic's differences, the ring value's product) overflows into NaN.
constexpr double kKnotColourLimit = std::numeric_limits<float>::max();

const sdk::GradientKnot& CheckedKnot(const sdk::GradientKnot& knot) {
  for (const double c : {knot.col.x, knot.col.y, knot.col.z}) {
    // Written as a negated <= so that NaN, for which every comparison is false, is refused too.
    if (!(std::abs(c) <= kKnotColourLimit)) {
      throw InputError("knot colour " + FormatNumber(c) +
                       " is outside the range of a 32-bit float (about ±3.4e38)");
    }
    // Each factor can be in range while the product is not: a colour of 1e30 with a brightness of
    // 1e10 gives 1e40. A product that overflows a double becomes infinity and fails the same test.
    if (!(std::abs(c * knot.brightness) <= kKnotColourLimit)) {
      throw InputError("knot colour " + FormatNumber(c) + " times its brightness " +
                       FormatNumber(knot.brightness) +
                       " is outside the range of a 32-bit float (about ±3.4e38)");
    }
  }
  return knot;
}

// The fields are positional, so an optional one can be given only when those before it are:
// "0.5:1/0/0:smooth:2" sets the brightness, while "0.5:1/0/0::2" fails on the empty interpolation.
// Fields left out keep what a new GradientKnot holds, except the interpolation, which starts as
// smooth.
sdk::GradientKnot ParseKnot(std::string_view text) {
  const auto fields = Split(text, ':');
  if (fields.size() < 2 || fields.size() > 5) {
    throw InputError("knot " + Quoted(Trim(text)) +
                     " is not POS:COLOR[:INTERPOLATION[:BRIGHTNESS[:BIAS]]]");
  }
  sdk::GradientKnot knot;
  knot.interpolation = host::kInterpolationSmooth;
  if (!ReadDouble(fields[0], knot.pos)) {
    throw InputError("knot position " + Quoted(Trim(fields[0])) + " is not a number");
  }
  knot.pos = KnotPosition(knot.pos);
  knot.col = ParseColor(fields[1]);
  if (fields.size() > 2) knot.interpolation = ParseInterpolation(fields[2]);
  if (fields.size() > 3 && !ReadDouble(fields[3], knot.brightness)) {
    throw InputError("knot brightness " + Quoted(Trim(fields[3])) + " is not a number");
  }
  if (fields.size() > 4 && !ReadDouble(fields[4], knot.bias)) {
    throw InputError("knot bias " + Quoted(Trim(fields[4])) + " is not a number");
  }
  // The check comes last because it needs the colour and the brightness together.
  return CheckedKnot(knot);
}

double JsonNumber(const json& value, const std::string& what) {
  if (!value.is_number()) throw InputError(what + " must be a number, not " + JsonExcerpt(value));
  return value.get<double>();
}

// The JSON counterpart of ParseKnot. Keys may come in any order, so the two required ones are
// tracked with flags and the combined check waits until all are read.
sdk::GradientKnot ReadKnot(const json& item) {
  if (!item.is_object()) {
    throw InputError("a gradient knot must be an object with position and color, not " +
                     JsonExcerpt(item));
  }
  sdk::GradientKnot knot;
  knot.interpolation = host::kInterpolationSmooth;
  bool hasPosition = false;
  bool hasColor = false;
  for (const auto& [key, value] : item.items()) {
    if (key == "position") {
      knot.pos = KnotPosition(JsonNumber(value, "knot position"));
      hasPosition = true;
    } else if (key == "color") {
      if (value.is_string()) {
        knot.col = ParseColor(value.get<std::string>());
      } else if (value.is_array() && value.size() == 3) {
        knot.col = {JsonNumber(value[0], "knot colour"), JsonNumber(value[1], "knot colour"),
                    JsonNumber(value[2], "knot colour")};
      } else {
        throw InputError("knot colour must be \"#RRGGBB\" or [r, g, b], not " + JsonExcerpt(value));
      }
      hasColor = true;
    } else if (key == "brightness") {
      knot.brightness = JsonNumber(value, "knot brightness");
    } else if (key == "bias") {
      knot.bias = JsonNumber(value, "knot bias");
    } else if (key == "interpolation") {
      // An interpolation given as a JSON number is turned into its text and read like a string, so
      // 2 means smooth, as "2" does. Other values fail there too, with their JSON quoted in the
      // message.
      knot.interpolation = value.is_string() ? ParseInterpolation(value.get<std::string>())
                                             : ParseInterpolation(JsonExcerpt(value));
    } else {
      throw InputError("unknown knot field " + Quoted(key) +
                       " (expected position, color, brightness, bias, interpolation)");
    }
  }
  if (!hasPosition || !hasColor) throw InputError("a gradient knot needs a position and a color");
  return CheckedKnot(knot);
}

// Takes either a bare list of knots or an object with "knots" and an optional "mode". A bare list,
// or an object without a mode, gets kGradientModeByKnot.
host::GradientData GradientFromJson(const json& value) {
  host::GradientData gradient;
  const json* knots = &value;
  host::Int32 mode = sdk::kGradientModeByKnot;
  if (value.is_object()) {
    // Unknown fields are looked for first, so a misspelt "mode" is reported instead of silently
    // leaving the default in force.
    for (const auto& [key, item] : value.items()) {
      if (key != "mode" && key != "knots") {
        throw InputError("unknown gradient field " + Quoted(key) + " (expected mode, knots)");
      }
    }
    if (const auto it = value.find("mode"); it != value.end()) {
      if (!it->is_number_integer()) throw InputError("gradient mode must be an integer");
      mode = it->get<host::Int32>();
    }
    const auto it = value.find("knots");
    if (it == value.end()) throw InputError("a gradient object needs its knots");
    knots = &*it;
  }
  // Reached for both forms: a value that is neither an object nor a list, such as a number, is
  // still what `knots` points to and is refused here.
  if (!knots->is_array() || knots->empty()) {
    throw InputError("a gradient needs a list of at least one knot");
  }
  std::vector<sdk::GradientKnot> all;
  all.reserve(knots->size());
  for (const json& item : *knots) all.push_back(ReadKnot(item));
  gradient.SetData(sdk::kGradientDataMode, mode);
  gradient.SetKnots(std::move(all));
  return gradient;
}

// The part of every name up to its last '_' that all names share ("CORVANE_").
std::string_view SharedPrefix(const host::DescriptionDef& description) {
  if (description.parameters.empty()) return {};
  // The result is a view into the first parameter's name, so the description must outlive it.
  std::string_view prefix = description.parameters.front().name;
  for (const host::ParameterDef& def : description.parameters) {
    std::size_t n = 0;
    while (n < prefix.size() && n < def.name.size() && prefix[n] == def.name[n]) ++n;
    prefix = prefix.substr(0, n);
  }
  // Cutting back to the underscore keeps whole words: CORVANE_ROTATION and CORVANE_RADIUS share
  // "CORVANE_R", which becomes "CORVANE_". With a single parameter the whole name is shared, so
  // all up to its last underscore counts as prefix.
  const std::size_t underscore = prefix.rfind('_');
  return underscore == std::string_view::npos ? std::string_view()
                                              : prefix.substr(0, underscore + 1);
}

std::string_view WithoutPrefix(std::string_view name, std::string_view prefix) {
  return !prefix.empty() && name.substr(0, prefix.size()) == prefix ? name.substr(prefix.size())
                                                                    : name;
}

}  // namespace

sdk::GradientKnot KnotFromJson(const nlohmann::json& item) { return ReadKnot(item); }

std::string FormatNumber(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

host::GradientData ParseGradient(std::string_view text) {
  host::GradientData gradient;
  gradient.SetData(sdk::kGradientDataMode, sdk::kGradientModeByKnot);
  // Split would give one empty part for empty text, and ParseKnot would then complain about the
  // form of a knot; this gives the plainer reason.
  if (Trim(text).empty()) throw InputError("a gradient needs at least one knot");
  std::vector<sdk::GradientKnot> knots;
  for (std::string_view knot : Split(text, ',')) knots.push_back(ParseKnot(knot));
  gradient.SetKnots(std::move(knots));
  return gradient;
}

std::string FormatGradient(const host::GradientData& gradient) {
  std::string text;
  for (const sdk::GradientKnot& knot : gradient.Knots()) {
    if (!text.empty()) text += ',';
    text += FormatNumber(knot.pos) + ':' + FormatNumber(knot.col.x) + '/' +
            FormatNumber(knot.col.y) + '/' + FormatNumber(knot.col.z);
    // Brightness 1 and bias 0.5 are left out of the text. ParseKnot then keeps what a new
    // GradientKnot holds, so these numbers must stay equal to its initial values for the text to
    // read back as the same knot.
    const bool plain = knot.brightness == 1.0 && knot.bias == 0.5;
    // Because fields are positional, smooth is written out when brightness and bias follow. A
    // smooth red knot at 0.5 is "0.5:1/0/0" when plain and "0.5:1/0/0:smooth:2:0.5" with
    // brightness 2.
    if (knot.interpolation != host::kInterpolationSmooth || !plain) {
      text += ':' + InterpolationName(knot.interpolation);
    }
    if (!plain) text += ':' + FormatNumber(knot.brightness) + ':' + FormatNumber(knot.bias);
  }
  return text;
}

// Writes the object form that GradientFromJson reads, with the same field names. The ordered JSON
// type keeps the fields in the order given here.
ojson GradientToJson(const host::GradientData& gradient) {
  ojson knots = ojson::array();
  for (const sdk::GradientKnot& knot : gradient.Knots()) {
    knots.push_back({{"position", knot.pos},
                     {"color", {knot.col.x, knot.col.y, knot.col.z}},
                     {"brightness", knot.brightness},
                     {"bias", knot.bias},
                     {"interpolation", InterpolationName(knot.interpolation)}});
  }
  return {{"mode", gradient.GetData(sdk::kGradientDataMode, sdk::kGradientModeByKnot)},
          {"knots", knots}};
}

host::Entry ParseValue(const host::ParameterDef& def, std::string_view value) {
  const std::string_view text = Trim(value);
  if (def.type == "bool") {
    const std::string word = Lower(text);
    if (word == "true" || word == "1" || word == "on" || word == "yes") return true;
    if (word == "false" || word == "0" || word == "off" || word == "no") return false;
    throw InputError(
        Quoted(text) +
        " is not a boolean (expected true, false, 1, 0, on, off, yes or no, in any case)");
  }
  if (def.type == "float") {
    double number = 0.0;
    if (!ReadDouble(text, number)) throw InputError(NotANumber(text));
    return CheckedFloat(def, number);
  }
  if (def.type == "int") {
    host::Int32 number = 0;
    // A number is tried before the labels, so a label that looks like an integer cannot be chosen
    // by its text: the number is checked against the choice values, and CheckedInt throws if none
    // matches.
    if (ReadInt32(text, number)) return CheckedInt(def, number);
    const std::string word = Lower(text);
    for (const host::ChoiceDef& choice : def.choices) {
      if (Lower(choice.label) == word) return choice.value;
    }
    if (!def.choices.empty()) {
      throw InputError(Quoted(text) + " is not one of the choices " + ChoiceList(def));
    }
    throw InputError(Quoted(text) + " is not a 32-bit integer");
  }
  if (def.type == "gradient") {
    return ParseGradient(text);
  }
  // Whatever is not one of the four types above ends here, so a new parameter type needs its own
  // branch in this function and in ParseJsonValue.
  ButtonHasNoValue(def);
}

host::Entry ParseJsonValue(const host::ParameterDef& def, const json& value) {
  // Strings follow the text rules for every type, so "45", "on", a choice label or a gradient in
  // its text form work inside JSON as they do on the command line.
  if (value.is_string()) return ParseValue(def, value.get<std::string>());
  if (def.type == "bool") {
    if (value.is_boolean()) return value.get<bool>();
    throw InputError("expected true or false, not " + JsonExcerpt(value));
  }
  if (def.type == "float") {
    if (value.is_number()) return CheckedFloat(def, value.get<double>());
    throw InputError("expected a number, not " + JsonExcerpt(value));
  }
  if (def.type == "int") {
    // nlohmann's parser stores non-negative integers as unsigned and negative ones as signed, and
    // is_number_integer is true for both. The unsigned case is compared as uint64 because a value
    // above the int64 range would turn negative if read as int64. So -5 passes by the first half,
    // 3000000000 fails the second, and 5.0 is a float and fails both.
    const bool fits = (value.is_number_integer() && !value.is_number_unsigned() &&
                       value.get<std::int64_t>() >= std::numeric_limits<host::Int32>::min() &&
                       value.get<std::int64_t>() <= std::numeric_limits<host::Int32>::max()) ||
                      (value.is_number_unsigned() &&
                       value.get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<host::Int32>::max()));
    if (fits) return CheckedInt(def, static_cast<host::Int32>(value.get<std::int64_t>()));
    throw InputError(std::string("expected a 32-bit integer") +
                     (def.choices.empty() ? "" : " or a choice label") + ", not " +
                     JsonExcerpt(value));
  }
  if (def.type == "gradient") {
    return GradientFromJson(value);
  }
  ButtonHasNoValue(def);
}

// The form for people to read. An integer parameter with choices shows its label, as in "1 (B)",
// which ParseValue would not take back; FormatSetValue gives the bare number.
std::string FormatValue(const host::ParameterDef& def, const host::Entry& value) {
  struct Format {
    const host::ParameterDef& def;
    std::string operator()(std::monostate) const { return "(none)"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(host::Int32 i) const {
      for (const host::ChoiceDef& choice : def.choices) {
        if (choice.value == i) return std::to_string(i) + " (" + choice.label + ")";
      }
      return std::to_string(i);
    }
    std::string operator()(double d) const { return FormatNumber(d); }
    std::string operator()(const std::string& s) const { return Quoted(s); }
    std::string operator()(const host::Link& l) const { return "link " + std::to_string(l.serial); }
    std::string operator()(const host::LinkPointer& p) const {
      return "pointer to link " + std::to_string(p.link.serial);
    }
    std::string operator()(const host::GradientData& g) const { return FormatGradient(g); }
  };
  return std::visit(Format{def}, value);
}

// Writes a value in the syntax ParseValue takes. The definition's type and the type actually held
// must agree; otherwise, and for buttons, the result is empty, which a caller can tell apart
// because no value written here for a bool, int or float is empty.
std::string FormatSetValue(const host::ParameterDef& def, const host::Entry& value) {
  if (def.type == "bool" && std::holds_alternative<bool>(value)) {
    return std::get<bool>(value) ? "true" : "false";
  }
  if (def.type == "int" && std::holds_alternative<host::Int32>(value)) {
    return std::to_string(std::get<host::Int32>(value));
  }
  if (def.type == "float" && std::holds_alternative<double>(value)) {
    return FormatNumber(std::get<double>(value));
  }
  if (def.type == "gradient" && std::holds_alternative<host::GradientData>(value)) {
    return FormatGradient(std::get<host::GradientData>(value));
  }
  return "";
}

ojson ValueToJson(const host::Entry& value) {
  // std::visit needs a call for every alternative of host::Entry, so a type added there needs an
  // overload here and in FormatValue. Links and link pointers are written as one-field objects
  // holding only the serial number.
  struct ToJson {
    ojson operator()(std::monostate) const { return nullptr; }
    ojson operator()(bool b) const { return b; }
    ojson operator()(host::Int32 i) const { return i; }
    ojson operator()(double d) const { return d; }
    ojson operator()(const std::string& s) const { return s; }
    ojson operator()(const host::Link& l) const { return {{"link", l.serial}}; }
    ojson operator()(const host::LinkPointer& p) const { return {{"pointer", p.link.serial}}; }
    ojson operator()(const host::GradientData& g) const { return GradientToJson(g); }
  };
  return std::visit(ToJson{}, value);
}

std::vector<std::string> NearestNames(const host::DescriptionDef& description,
                                      std::string_view name, std::size_t count) {
  std::string wanted(name);
  // The wanted name is put in upper case but the parameters' names are compared as they stand, so
  // the match works best for names declared in upper case.
  for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Names are compared whole and without the prefix they share, so that "ROTATION" finds
  // CORVANE_ROTATION and "CORVAN_ROTATION" finds it too.
  const std::string_view prefix = SharedPrefix(description);
  const std::string_view core = WithoutPrefix(wanted, prefix);
  constexpr std::size_t kFar = static_cast<std::size_t>(-1);
  const auto near = [](std::string_view a, std::string_view b) {
    // kFar is the largest size_t, so std::min below prefers any real distance to it, and a name
    // stays out only when both comparisons are too far.
    return CloseEnough(a, b) ? EditDistance(a, b) : kFar;
  };
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (const host::ParameterDef& def : description.parameters) {
    const std::size_t distance =
        std::min(near(wanted, def.name), near(core, WithoutPrefix(def.name, prefix)));
    if (distance != kFar) scored.emplace_back(distance, def.name);
  }
  // A stable sort keeps equally near names in the order the description declares them.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Names much farther than the nearest would only distract.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < scored.size() && i < count; ++i) {
    // Only names within one edit of the best are kept: distances 1, 2 and 4 give the first two,
    // even if `count` would allow more.
    if (scored[i].first > scored.front().first + 1) break;
    names.push_back(scored[i].second);
  }
  return names;
}

const host::ParameterDef& FindParameter(const host::DescriptionDef& description,
                                        std::string_view name) {
  // An exact match goes first, so that of two names differing only in case the one written is
  // found. The scan below takes the first that matches.
  if (const host::ParameterDef* def = description.FindByName(std::string(name))) return *def;
  // Names are taken in any case.
  const std::string lower = Lower(name);
  for (const host::ParameterDef& def : description.parameters) {
    if (Lower(def.name) == lower) return def;
  }
  std::string message = "unknown parameter " + Quoted(name);
  throw InputError(message + DidYouMean(NearestNames(description, name)));
}

Assignment ParseAssignment(const host::DescriptionDef& description, std::string_view text) {
  // The first '=' ends the name; any later one belongs to the value. The name is trimmed here and
  // the value by ParseValue, so "rotation = 45" works. An empty value is passed on, and ParseValue
  // decides whether the type can take it.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || Trim(text.substr(0, equals)).empty()) {
    throw InputError("expected NAME=VALUE");
  }
  Assignment assignment;
  // The Assignment keeps a pointer to the definition and not a copy, so the description has to
  // outlive it.
  assignment.def = &FindParameter(description, Trim(text.substr(0, equals)));
  assignment.value = ParseValue(*assignment.def, text.substr(equals + 1));
  return assignment;
}

Assignment ParseSetArgument(const host::DescriptionDef& description, std::string_view text) {
  try {
    return ParseAssignment(description, text);
  } catch (const InputError& e) {
    throw InputError("--set " + Excerpt(text) + ": " + e.what());
  }
}

}  // namespace corvane::scene
