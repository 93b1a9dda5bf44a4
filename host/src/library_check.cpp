#include "corvane/host/library_check.h"

#include <array>

namespace corvane::host {

namespace {

// Reads the little- or big-endian unsigned integers of an ELF file's headers.
class Fields {
 public:
  Fields(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

  // The `size`-byte integer at `offset`; false when it does not lie in the bytes.
  bool Read(std::uint64_t offset, int size, std::uint64_t& value) const {
    if (offset > bytes_.size() || bytes_.size() - offset < static_cast<std::uint64_t>(size)) {
      return false;
    }
    value = 0;
    for (int i = 0; i < size; ++i) {
      const auto byte =
          static_cast<unsigned char>(bytes_[offset + (bigEndian_ ? i : size - 1 - i)]);
      value = (value << 8) | byte;
    }
    return true;
  }

 private:
  std::string_view bytes_;
  bool bigEndian_;
};

// offset + size, or the largest value where that overflows.
std::uint64_t EndOf(std::uint64_t offset, std::uint64_t size) {
  return offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
}

// offset + size, or false when it overflows or ends past `end`.
bool EndsWithin(std::uint64_t offset, std::uint64_t size, std::uint64_t end) {
  return offset <= end && size <= end - offset;
}

std::string CutShort(const std::string& what, std::uint64_t end, std::uint64_t fileSize) {
  return "cut short: " + what + " ends at byte " + std::to_string(end) +
         ", past the file's end at byte " + std::to_string(fileSize) + " (an incomplete copy?)";
}

}  // namespace

std::string CheckLibraryImage(std::string_view start, std::uint64_t fileSize) {
  constexpr std::array<char, 4> kElfMagic = {'\x7f', 'E', 'L', 'F'};
  if (start.size() < kElfMagic.size() ||
      start.substr(0, 4) != std::string_view(kElfMagic.data(), 4)) {
    return "";
  }
  // Bytes at hand that end before the file does leave the rest to the system's loader.
  if (start.size() < 6) return fileSize < 64 ? CutShort("the ELF header", 64, fileSize) : "";
  const int elfClass = static_cast<unsigned char>(start[4]);
  const int encoding = static_cast<unsigned char>(start[5]);
  if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2)) {
    return "not a valid ELF file (its class or byte order is unknown)";
  }
  const bool wide = elfClass == 2;
  const Fields fields(start, encoding == 2);
  const std::uint64_t headerSize = wide ? 64 : 52;
  if (fileSize < headerSize) return CutShort("the ELF header", headerSize, fileSize);
  if (start.size() < headerSize) return "";
  // The program header table: where, how many, and each entry's size.
  std::uint64_t tableOffset = 0;
  std::uint64_t entrySize = 0;
  std::uint64_t entries = 0;
  fields.Read(wide ? 32 : 28, wide ? 8 : 4, tableOffset);
  fields.Read(wide ? 54 : 42, 2, entrySize);
  fields.Read(wide ? 56 : 44, 2, entries);
  if (entries == 0) return "";
  const std::uint64_t minimumEntry = wide ? 56 : 32;
  if (entrySize < minimumEntry) return "not a valid ELF file (its program headers are too small)";
  if (!EndsWithin(tableOffset, entries * entrySize, fileSize)) {
    return CutShort("the program header table", EndOf(tableOffset, entries * entrySize), fileSize);
  }
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = tableOffset + i * entrySize;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // Entries beyond the bytes at hand lie in the file (checked above), but cannot be read here.
    if (!fields.Read(entry + (wide ? 8 : 4), wide ? 8 : 4, offset) ||
        !fields.Read(entry + (wide ? 32 : 16), wide ? 8 : 4, size)) {
      return "";
    }
    if (!EndsWithin(offset, size, fileSize)) {
      return CutShort("segment " + std::to_string(i), EndOf(offset, size), fileSize);
    }
  }
  return "";
}

}  // namespace corvane::host
