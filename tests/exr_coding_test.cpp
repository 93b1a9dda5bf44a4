// The EXR writer's byte coding against the first, byte-at-a-time coder, kept here as the
// reference: the files' bytes must not change with the faster scanning.
#include "formats/exr_coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace corvane::formats {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes at even positions fill the first half and those at odd positions the second, then every
// byte after the first becomes its difference from its left neighbour. The length stays the same.
Bytes ReferenceReorderAndPredict(const Bytes& in) {
  const std::size_t size = in.size();
  Bytes out(size);
  const std::size_t half = (size + 1) / 2;
  for (std::size_t i = 0; i < size / 2; ++i) {
    out[i] = in[2 * i];
    out[half + i] = in[2 * i + 1];
  }
  // With an odd size the last byte sits at an even position, so it closes the first half: for size
  // 5, half is 3 and out[2] takes in[4].
  if (size % 2 != 0) out[half - 1] = in[size - 1];
  int previous = size > 0 ? out[0] : 0;
  for (std::size_t i = 1; i < size; ++i) {
    // The cast keeps the sum modulo 256, so differences are centred on 128: 10 followed by 13
    // gives 387, stored as 131. The extra 256 only keeps the sum positive.
    const int d = int{out[i]} - previous + (128 + 256);
    // Saved before the overwrite, because the next difference needs the reordered byte, not the
    // coded one.
    previous = out[i];
    out[i] = static_cast<std::uint8_t>(d);
  }
  return out;
}

// The output is a series of chunks, each led by a count byte. Empty input skips the loop and gives
// empty output.
Bytes ReferenceRunLengthCode(const Bytes& bytes) {
  const std::uint8_t* in = bytes.data();
  const std::size_t size = bytes.size();
  // A literal chunk costs one byte more than it holds, while a run turns three or more bytes into
  // two. The + 2 covers tiny inputs: one byte codes to two, but 1 * 3 / 2 is 1.
  Bytes coded(size * 3 / 2 + 2);
  std::uint8_t* write = coded.data();
  std::size_t start = 0;
  std::size_t end = 1;
  while (start < size) {
    while (end < size && in[start] == in[end] && end - start - 1 < 127) ++end;
    // A run stores its length minus one, then the value: 5 5 5 becomes 2 5. The scan above stops
    // at 128 equal bytes, so the count is at most 127.
    if (end - start >= 3) {
      *write++ = static_cast<std::uint8_t>(end - start - 1);
      *write++ = in[start];
      start = end;
    } else {
      // Starts with one byte or an equal pair and grows until three equal bytes begin at end, or
      // 127 bytes are held. The last two bytes of the input can't begin such a run, so they are
      // taken without reading past the end.
      while (end < size &&
             (end + 1 >= size || in[end] != in[end + 1] || end + 2 >= size ||
              in[end + 1] != in[end + 2]) &&
             end - start < 127) {
        ++end;
      }
      *write++ = static_cast<std::uint8_t>(-static_cast<int>(end - start));
      // The negative count marks a literal: 5 5 6 becomes 253 5 5 6.
      std::memcpy(write, in + start, end - start);
      write += end - start;
      start = end;
    }
    // Restores end to start + 1 for the next chunk; with end equal to start, the unsigned end -
    // start - 1 would wrap around.
    ++end;
  }
  coded.resize(static_cast<std::size_t>(write - coded.data()));
  return coded;
}

// Pieces to build inputs from: runs of one byte and stretches where no byte repeats.
Bytes Run(std::size_t length, std::uint8_t value = 7) { return Bytes(length, value); }
// Values wrap after 255, so a long stretch reuses values but neighbours still differ.
Bytes Distinct(std::size_t length, std::uint8_t from = 1) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
  return bytes;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
Bytes Random(std::size_t length, unsigned seed, int values) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, values - 1);
  Bytes bytes(length);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(pick(random));
  return bytes;
}

struct Case {
  std::string name;
  Bytes input;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"empty", {}},
      {"one", {5}},
      {"two equal", {5, 5}},
      {"two different", {5, 6}},
      {"three equal", {5, 5, 5}},
      {"three different", {5, 6, 7}},
      {"pair then other", {5, 5, 6}},
      {"other then pair", {6, 5, 5}},
      {"alternating", Join({Bytes{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}})},
      {"pairs", Join({Run(2, 1), Run(2, 2), Run(2, 3), Run(2, 4), Run(2, 5), Run(2, 6)})},
      {"literal, then a run at its very end", Join({Distinct(20), Run(3, 0)})},
      {"literal, then a pair at its end", Join({Distinct(20), Run(2, 0)})},
      {"long constant", Run(100000)},
      {"zeros", Run(4099, 0)},
  };
  // Lengths cluster around multiples of the 128-byte run limit: 130 splits into a run of 128 and a
  // pair, which is coded as a literal.
  for (const std::size_t run :
       {2, 3, 4, 7, 8, 9, 15, 16, 17, 126, 127, 128, 129, 130, 255, 256, 257, 383, 384, 385}) {
    cases.push_back({"run of " + std::to_string(run), Run(run)});
    cases.push_back({"literal then run of " + std::to_string(run), Join({Distinct(5), Run(run)})});
    cases.push_back(
        {"run of " + std::to_string(run) + " then literal", Join({Run(run), Distinct(11, 20)})});
  }
  // These lengths straddle the 127-byte literal limit and its double: 128 needs a second chunk for
  // one byte.
  for (const std::size_t literal :
       {1, 2, 7, 8, 9, 10, 11, 125, 126, 127, 128, 129, 253, 254, 255, 256, 300}) {
    const std::string n = std::to_string(literal);
    cases.push_back({"literal of " + n, Distinct(literal)});
    cases.push_back({"literal of " + n + " then run", Join({Distinct(literal), Run(40, 200)})});
    cases.push_back({"literal of " + n + " then pair then literal",
                     Join({Distinct(literal), Run(2, 250), Distinct(9, 100)})});
    cases.push_back({"run then literal of " + n + " then run",
                     Join({Run(5, 0), Distinct(literal, 3), Run(3, 0)})});
  }
  // Runs of three at every offset of an eight-byte word, inside and at the end of a stretch.
  for (std::size_t at = 0; at < 20; ++at) {
    Bytes bytes = Distinct(30);
    // Distinct(30) holds 1 to 30, so the zeros match neither neighbour and the run is exactly
    // three long.
    bytes[at] = bytes[at + 1] = bytes[at + 2] = 0;
    cases.push_back({"run of three at " + std::to_string(at), bytes});
    cases.push_back({"run of three ending the input at " + std::to_string(at),
                     Join({Distinct(at), Run(3, 0)})});
  }
  for (unsigned seed = 1; seed <= 6; ++seed) {
    // Few values give many short runs and pairs, while 256 values give mostly literals.
    for (const int values : {2, 3, 256}) {
      cases.push_back({"random " + std::to_string(values) + " values, seed " + std::to_string(seed),
                       Random(5000 + seed * 37, seed, values)});
    }
  }
  return cases;
}

TEST(ExrCoding, RunLengthCodeGivesTheReferenceBytes) {
  for (const Case& c : Cases()) {
    Bytes coded(c.input.size() * 3 / 2 + 2);
    // The returned length trims the buffer, so the comparison checks the length as well as the
    // bytes.
    coded.resize(RunLengthCode(c.input.data(), c.input.size(), coded.data()));
    EXPECT_EQ(coded, ReferenceRunLengthCode(c.input)) << c.name;
  }
}

// Every size near the start (odd and even halves), and the cases' bytes before run-length coding.
TEST(ExrCoding, ReorderAndPredictGivesTheReferenceBytes) {
  std::vector<Case> cases = Cases();
  for (std::size_t size = 0; size < 40; ++size) {
    cases.push_back({"size " + std::to_string(size), Random(size, 99, 256)});
  }
  for (const Case& c : cases) {
    Bytes predicted(c.input.size());
    ReorderAndPredict(c.input.data(), c.input.size(), predicted.data());
    EXPECT_EQ(predicted, ReferenceReorderAndPredict(c.input)) << c.name;
  }
}

}  // namespace
}  // namespace corvane::formats
