/*
 * Walks the program header table of an ELF file and copies each loadable segment to the memory its
 * load address selects. load_elf_file has read_layout check the header and the table's bounds,
 * then passes entries in file order to read_segment, which checks the segment's bounds before
 * place picks copy_into or keep_small. Each read seeks first, so no step depends on where another
 * left the stream. The first result other than ELF_LOADED ends the walk.
 */
#include "image/elf_loader.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t HEADER_SIZE = 52;          // ELF32 file header
constexpr uint32_t PROGRAM_HEADER_SIZE = 32;  // ELF32 program header
constexpr uint8_t CLASS_32 = 1;
constexpr uint8_t DATA_LITTLE_ENDIAN = 1;
constexpr uint8_t VERSION_CURRENT = 1;
constexpr uint16_t TYPE_EXECUTABLE = 2;
constexpr uint16_t MACHINE_AVR = 83;
constexpr uint32_t SEGMENT_LOAD = 1;
constexpr uint32_t COPY_CHUNK = 4096;

// Where the file's tables are, from its header.
struct ElfLayout {
  uint32_t file_size;
  uint32_t table_offset;
  uint16_t entry_size;
  uint16_t entry_count;
};

struct Segment {
  uint32_t offset;
  uint32_t address;  // the load address (the ELF physical address)
  uint32_t size;     // bytes in the file
};

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads exactly n bytes at `offset`; false on a short read.
bool read_at(FILE *in, uint32_t offset, uint8_t *data, uint32_t n) {
  if (std::fseek(in, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(data, 1, n, in) == n;
}

// The file's length, limited to what a 32-bit offset reaches; -1 when unknown.
int64_t file_length(FILE *in) {
  if (std::fseek(in, 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(in);
  if (length < 0) return -1;
  const int64_t bytes = static_cast<int64_t>(length);
  return bytes > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : bytes;
}

// The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with size 0x20 gives
// 0x100000010 and fails, where 32 bits would give 0x10 and pass.
bool within(uint64_t offset, uint64_t size, uint32_t file_size) {
  return offset + size <= file_size;
}

int read_layout(FILE *in, ElfLayout &layout) {
  const int64_t length = file_length(in);
  if (length < 0) return ELF_READ_ERROR;
  layout.file_size = static_cast<uint32_t>(length);
  std::array<uint8_t, HEADER_SIZE> header{};
  if (layout.file_size < HEADER_SIZE) return ELF_MALFORMED;
  if (!read_at(in, 0, header.data(), HEADER_SIZE)) return ELF_READ_ERROR;
  if (std::memcmp(header.data(), ELF_MAGIC, sizeof ELF_MAGIC) != 0) return ELF_NOT_AVR;
  if (header[4] != CLASS_32 || header[5] != DATA_LITTLE_ENDIAN || header[6] != VERSION_CURRENT)
    return ELF_NOT_AVR;
  if (get16(&header[16]) != TYPE_EXECUTABLE || get16(&header[18]) != MACHINE_AVR)
    return ELF_NOT_AVR;
  layout.table_offset = get32(&header[28]);
  layout.entry_size = get16(&header[42]);
  layout.entry_count = get16(&header[44]);
  // A file without program headers loads nothing and succeeds; this comes first because its entry
  // size may be 0.
  if (layout.entry_count == 0) return ELF_LOADED;
  // Larger entries are accepted: entry_size is the stride, and only the first 32 bytes of each are
  // read.
  if (layout.entry_size < PROGRAM_HEADER_SIZE) return ELF_MALFORMED;
  const uint64_t table_size = uint64_t{layout.entry_size} * layout.entry_count;
  return within(layout.table_offset, table_size, layout.file_size) ? ELF_LOADED : ELF_MALFORMED;
}

// Copies the segment's bytes that fall inside the image, from `start` in
// the image's own addresses; counts the rest as dropped.
int copy_into(FILE *in, const Segment &segment, uint32_t start, ElfImage &image) {
  // Testing start first keeps the subtraction from wrapping. With length 0x2000, start 0x1FF0 and
  // size 0x40, 0x10 bytes are stored and 0x30 dropped.
  uint32_t stored = start < image.length ? image.length - start : 0;
  if (stored > segment.size) stored = segment.size;
  image.dropped += segment.size - stored;
  for (uint32_t done = 0; done < stored;) {
    const uint32_t n = stored - done < COPY_CHUNK ? stored - done : COPY_CHUNK;
    if (!read_at(in, segment.offset + done, image.data + start + done, n)) return ELF_READ_ERROR;
    done += n;
  }
  // A segment dropped whole must not raise the extent past the image.
  if (stored != 0 && start + stored > *image.extent) *image.extent = start + stored;
  return ELF_LOADED;
}

// Fuse and lock bytes are kept for the caller's notice only.
int keep_small(FILE *in, const Segment &segment, uint32_t start, uint8_t *bytes, uint32_t capacity,
               uint8_t *count) {
  // Bytes beyond the capacity are passed over without being counted as dropped.
  for (uint32_t i = 0; i < segment.size && start + i < capacity; ++i) {
    if (!read_at(in, segment.offset + i, bytes + start + i, 1)) return ELF_READ_ERROR;
    if (start + i + 1 > *count) *count = static_cast<uint8_t>(start + i + 1);
  }
  return ELF_LOADED;
}

// Sends a segment to the memory its load address belongs to.
int place(FILE *in, const Segment &segment, ElfLoad &load) {
  const uint64_t end = uint64_t{segment.address} + segment.size;
  // Flash is one space up to 0x800000; above it the low 16 bits are masked off, so 0x810010 gives
  // space 0x810000 and start 0x10.
  const uint32_t space =
      segment.address < AVR_DATA_SPACE ? 0 : segment.address & ~(AVR_SPACE_SIZE - 1);
  const uint64_t space_end = space == 0 ? AVR_DATA_SPACE : uint64_t{space} + AVR_SPACE_SIZE;
  // A segment that crosses the end of its space is refused before any of it is stored.
  if (end > space_end) {
    load.stray_address = static_cast<uint32_t>(space_end);
    return ELF_STRAY_DATA;
  }
  const uint32_t start = segment.address - space;
  switch (space) {
    case 0: return copy_into(in, segment, start, load.flash);
    case AVR_EEPROM_SPACE: return copy_into(in, segment, start, load.eeprom);
    case AVR_FUSE_SPACE:
      return keep_small(in, segment, start, load.fuse, ELF_FUSE_BYTES, &load.fuse_count);
    case AVR_LOCK_SPACE: return keep_small(in, segment, start, &load.lock, 1, &load.has_lock);
    case AVR_SIGNATURE_SPACE: return ELF_LOADED;
    // Contents loaded at RAM addresses, from 0x800000, end up here too.
    default: load.stray_address = segment.address; return ELF_STRAY_DATA;
  }
}

int read_segment(FILE *in, const ElfLayout &layout, uint32_t index, ElfLoad &load) {
  std::array<uint8_t, PROGRAM_HEADER_SIZE> entry{};
  if (!read_at(in, layout.table_offset + index * uint32_t{layout.entry_size}, entry.data(),
               PROGRAM_HEADER_SIZE))
    return ELF_READ_ERROR;
  const Segment segment = {get32(&entry[4]), get32(&entry[12]), get32(&entry[16])};
  // Segments without file bytes, such as zeroed variables, must be skipped before place, which
  // would report their RAM addresses as stray.
  if (get32(&entry[0]) != SEGMENT_LOAD || segment.size == 0) return ELF_LOADED;
  if (!within(segment.offset, segment.size, layout.file_size)) return ELF_MALFORMED;
  return place(in, segment, load);
}

}  // namespace

bool elf_magic_at_start(FILE *in) {
  uint8_t magic[sizeof ELF_MAGIC];
  return read_at(in, 0, magic, sizeof magic) && std::memcmp(magic, ELF_MAGIC, sizeof magic) == 0;
}

// Nothing in load is reset: dropped is added to, and counts and extents only rise, so the caller
// sets their starting values.
int load_elf_file(FILE *in, ElfLoad &load) {
  ElfLayout layout = {};
  int result = read_layout(in, layout);
  for (uint32_t i = 0; result == ELF_LOADED && i < layout.entry_count; ++i) {
    result = read_segment(in, layout, i, load);
  }
  return result;
}
