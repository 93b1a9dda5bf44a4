// The EXR writer's byte coding, shared with the tests that hold it to the first coder's output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::formats {

// The preparation both compressions share: the bytes split into their even and odd halves, then
// each byte replaced by its difference to the one before, plus 128.
void ReorderAndPredict(const std::uint8_t* in, std::size_t size, std::uint8_t* out);

// Run-length coding as the format has it: a run of 3 to 128 equal bytes is a count (the length
// less one) and the byte; anything else goes in literal stretches of up to 127 bytes, each led by
// minus its length. Answers the coded size; `out` holds at least size * 3 / 2 + 2 bytes.
std::size_t RunLengthCode(const std::uint8_t* in, std::size_t size, std::uint8_t* out);

}  // namespace corvane::formats
