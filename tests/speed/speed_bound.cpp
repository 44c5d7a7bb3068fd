// The least virtual time in which a write-and-verify job can run on one
// cable of the workbench: what the lines and the chip make unavoidable,
// however well the host drives them. speed_table.sh explains each term.
//
//   speed_bound CABLE TARGET CLOCK_HZ BAUD REVISION FLASH_HEX EEPROM_HEX
//
// CABLE is parallel, com-registers, com-driver or bridge; TARGET a bench
// device name (mega328P); BAUD and REVISION matter only for the bridge; a
// file name of "-" means no data for that memory. Prints one line,
// "bound_us=N limit=WORDS", then one line per phase of the job.
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/device_table.h"
#include "image/hex_loader.h"

namespace {

// The bench's costs (bench/README.md, "Costs on the virtual clock").
constexpr uint64_t PORT_ACCESS_NS = 1000;
constexpr uint64_t SERIAL_CALL_NS = 5000;
// The bench's bridge firmware holds each SCK phase at least this long.
constexpr uint64_t BRIDGE_MIN_PHASE_NS = 1000;
// Data sheets: at least 20 ms from RESET low to Programming Enable; SCK high
// and low at least 2 target clocks each, 3 from 12 MHz up.
constexpr uint64_t SETTLE_NS = 20000000;
constexpr uint32_t FAST_CLOCK_HZ = 12000000;
constexpr uint64_t NS_PER_US = 1000;
constexpr uint32_t LARGE_FLASH = 131072;  // above this, Load Extended Address
constexpr uint32_t BLOCK = 256;           // verification reads blocks of this size
constexpr int NO_READ = -1;
constexpr int FIRST_BLOCK_REVISION = 4;

enum Cable : uint8_t { CABLE_PARALLEL, CABLE_COM_REGISTERS, CABLE_COM_DRIVER, CABLE_BRIDGE };

enum Phase : uint8_t {
  PHASE_START,
  PHASE_ERASE,
  PHASE_FLASH_WRITE,
  PHASE_FLASH_VERIFY,
  PHASE_EEPROM_WRITE,
  PHASE_EEPROM_VERIFY,
  PHASE_COUNT,
};

constexpr std::array<const char *, PHASE_COUNT> PHASE_NAMES = {
    "start", "erase", "flash-write", "flash-verify", "eeprom-write", "eeprom-verify"};

// What one phase of the job cannot do without. Phases end at an answer the
// host must wait for, so their times add.
struct PhaseCost {
  uint64_t bits_ns;       // bit-banged: every SPI bit at its unavoidable cost
  uint64_t sck_bits;      // bits whose cost is the target's SCK phases
  uint64_t line_bits;     // bits whose cost is the port accesses or driver calls
  uint64_t mosi_changes;  // bits at which MOSI takes a new level
  uint64_t spi_bytes;     // bytes shifted to the chip
  uint64_t tx_bytes;      // bridge: host to bridge
  uint64_t rx_bytes;      // bridge: bridge to host
  uint64_t busy_ns;       // the chip's self-timed work that nothing may overlap
};

struct Job {
  Cable cable;
  uint32_t clock_hz;
  uint32_t baud;
  int revision;
  const DeviceSpec *device;
  std::array<uint8_t, 262144> flash;
  uint32_t flash_extent;
  std::array<uint8_t, 4096> eeprom;
  uint32_t eeprom_extent;
  uint64_t min_low_ns;
  uint64_t min_high_ns;
  uint8_t mosi;  // MOSI's level at the last rising edge
  uint8_t mosi_known;
  std::array<PhaseCost, PHASE_COUNT> phases;
};

Job job;

uint64_t clocks_ns(uint32_t clocks, uint32_t hz) {
  return (uint64_t{clocks} * 1000000000ull + hz - 1) / hz;
}

bool block_commands() { return job.cable == CABLE_BRIDGE && job.revision >= FIRST_BLOCK_REVISION; }

// ---- Bit-banged cables ---------------------------------------------------------------

// A bit needs its SCK rise and fall; a read bit also its MISO sample. MOSI
// rides on the SCK write on the parallel cables; on the COM adapter it is a
// register or driver call of its own, needed only where its level changes.
// During a read MOSI is held low.
void count_bit(PhaseCost &phase, uint8_t level, bool read) {
  bool change = job.mosi_known && level != job.mosi;
  if (change) ++phase.mosi_changes;
  job.mosi = level;
  job.mosi_known = 1;
  uint64_t steps = read ? 3 : 2;
  uint64_t step_ns = PORT_ACCESS_NS;
  if (job.cable == CABLE_COM_REGISTERS && change) ++steps;
  if (job.cable == CABLE_COM_DRIVER) {
    step_ns = SERIAL_CALL_NS;
    if (change) ++steps;
  }
  uint64_t line_ns = steps * step_ns;
  uint64_t sck_ns = job.min_low_ns + job.min_high_ns;
  if (line_ns >= sck_ns) {
    phase.bits_ns += line_ns;
    ++phase.line_bits;
  } else {
    phase.bits_ns += sck_ns;
    ++phase.sck_bits;
  }
}

void shift_byte(PhaseCost &phase, uint8_t value, bool read) {
  ++phase.spi_bytes;
  if (job.cable == CABLE_BRIDGE) return;
  for (int bit = 7; bit >= 0; --bit)
    count_bit(phase, static_cast<uint8_t>(read ? 0 : value >> bit & 1), read);
}

// ---- Instructions ---------------------------------------------------------------------

// One four-byte instruction; byte `read` (or none) is the chip's answer. On
// the bridge, `bytewise` sends it as stream bytes: 0xFF doubled, a read as
// the two-byte read command with one byte back.
void instruction(Phase at, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int read,
                 bool bytewise) {
  PhaseCost &phase = job.phases[at];
  const uint8_t bytes[4] = {b0, b1, b2, b3};
  for (int i = 0; i < 4; ++i) {
    bool is_read = i == read;
    shift_byte(phase, bytes[i], is_read);
    if (job.cable != CABLE_BRIDGE || !bytewise) continue;
    if (is_read) {
      phase.tx_bytes += 2;
      ++phase.rx_bytes;
    } else {
      phase.tx_bytes += bytes[i] == 0xFF ? 2 : 1;
    }
  }
}

void bridge_reset(Phase at) {
  if (job.cable == CABLE_BRIDGE) job.phases[at].tx_bytes += 2;
}

void programming_enable(Phase at) { instruction(at, 0xAC, 0x53, 0x00, 0x00, 2, true); }

uint8_t low(uint32_t value) { return static_cast<uint8_t>(value); }

void extended_address(Phase at, uint32_t address) {
  instruction(at, 0x4D, 0x00, low(address >> 17), 0x00, NO_READ, true);
}

// ---- The job, phase by phase ----------------------------------------------------------

void start_phase() {
  job.phases[PHASE_START].busy_ns += SETTLE_NS;
  bridge_reset(PHASE_START);
  programming_enable(PHASE_START);
  for (uint8_t i = 0; i < 3; ++i) instruction(PHASE_START, 0x30, 0x00, i, 0x00, 3, true);
}

// The reset that follows the erase may come while the erase still runs,
// unless the chip ends its erase only when RESET is released.
void erase_phase() {
  const DeviceSpec &device = *job.device;
  instruction(PHASE_ERASE, 0xAC, 0x80, 0x00, 0x00, NO_READ, true);
  uint64_t erase_ns = uint64_t{device.erase_us} * NS_PER_US;
  uint64_t busy = erase_ns > SETTLE_NS ? erase_ns : SETTLE_NS;
  if ((device.quirks & QUIRK_ERASE_AT_RESET) != 0) busy = erase_ns + SETTLE_NS;
  job.phases[PHASE_ERASE].busy_ns += busy;
  bridge_reset(PHASE_ERASE);
  programming_enable(PHASE_ERASE);
}

bool page_has_data(uint32_t start, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    if (job.flash[start + i] != 0xFF) return true;
  return false;
}

void load_byte(uint32_t address, bool bytewise) {
  uint8_t opcode = (address & 1) == 0 ? 0x40 : 0x48;
  instruction(PHASE_FLASH_WRITE, opcode, low(address >> 9), low(address >> 1), job.flash[address],
              NO_READ, bytewise);
}

// Writes that end in a read-back of other memory may overlap the last one,
// so every write but the last keeps the chip busy on its own.
uint64_t writes_busy_ns(uint64_t writes, uint32_t write_us) {
  return writes > 0 ? (writes - 1) * write_us * NS_PER_US : 0;
}

void flash_write_phase() {
  const DeviceSpec &device = *job.device;
  PhaseCost &phase = job.phases[PHASE_FLASH_WRITE];
  uint64_t writes = 0;
  if (device.page_size == 0) {
    for (uint32_t a = 0; a < job.flash_extent; ++a) {
      if (job.flash[a] == 0xFF) continue;
      load_byte(a, true);
      ++writes;
    }
  }
  for (uint32_t page = 0; device.page_size != 0 && page < job.flash_extent;
       page += device.page_size) {
    if (!page_has_data(page, device.page_size)) continue;
    bool block = block_commands();
    if (block) phase.tx_bytes += 5 + device.page_size;  // header and raw bytes
    for (uint32_t i = 0; i < device.page_size; ++i) load_byte(page + i, !block);
    if (device.flash_size > LARGE_FLASH) extended_address(PHASE_FLASH_WRITE, page);
    instruction(PHASE_FLASH_WRITE, 0x4C, low(page >> 9), low(page >> 1), 0x00, NO_READ, true);
    ++writes;
  }
  phase.busy_ns += writes_busy_ns(writes, device.flash_write_us);
}

void flash_verify_phase() {
  PhaseCost &phase = job.phases[PHASE_FLASH_VERIFY];
  bool block = block_commands();
  for (uint32_t start = 0; start < job.flash_extent; start += BLOCK) {
    if (job.device->flash_size > LARGE_FLASH && start % LARGE_FLASH == 0)
      extended_address(PHASE_FLASH_VERIFY, start);
    if (block) {
      phase.tx_bytes += 5;
      phase.rx_bytes += BLOCK;
    }
    for (uint32_t a = start; a < start + BLOCK; ++a) {
      uint8_t opcode = (a & 1) == 0 ? 0x20 : 0x28;
      instruction(PHASE_FLASH_VERIFY, opcode, low(a >> 9), low(a >> 1), 0x00, 3, !block);
    }
  }
}

void eeprom_write_phase() {
  for (uint32_t a = 0; a < job.eeprom_extent; ++a)
    instruction(PHASE_EEPROM_WRITE, 0xC0, low(a >> 8), low(a), job.eeprom[a], NO_READ, true);
  job.phases[PHASE_EEPROM_WRITE].busy_ns +=
      writes_busy_ns(job.eeprom_extent, job.device->eeprom_write_us);
}

void eeprom_verify_phase() {
  PhaseCost &phase = job.phases[PHASE_EEPROM_VERIFY];
  uint32_t size = job.device->eeprom_size < BLOCK ? job.device->eeprom_size : BLOCK;
  bool block = block_commands();
  for (uint32_t start = 0; start < job.eeprom_extent; start += size) {
    if (block) {
      phase.tx_bytes += 5;
      phase.rx_bytes += size;
    }
    for (uint32_t a = start; a < start + size; ++a)
      instruction(PHASE_EEPROM_VERIFY, 0xA0, low(a >> 8), low(a), 0x00, 3, !block);
  }
}

void build_job() {
  start_phase();
  if (job.flash_extent > 0) {
    erase_phase();
    flash_write_phase();
    flash_verify_phase();
  }
  if (job.eeprom_extent > 0) {
    eeprom_write_phase();
    eeprom_verify_phase();
  }
}

// ---- The bound -------------------------------------------------------------------------

uint64_t line_byte_ns() { return (10000000000ull + job.baud / 2) / job.baud; }

uint64_t bridge_spi_byte_ns() {
  uint64_t low_ns = job.min_low_ns > BRIDGE_MIN_PHASE_NS ? job.min_low_ns : BRIDGE_MIN_PHASE_NS;
  uint64_t high_ns = job.min_high_ns > BRIDGE_MIN_PHASE_NS ? job.min_high_ns : BRIDGE_MIN_PHASE_NS;
  return 8 * (low_ns + high_ns);
}

// The serial line works both ways at once and beside the bridge's SPI side,
// so within a phase the slowest of the three sets the pace.
uint64_t bridge_phase_ns(const PhaseCost &phase, const char **limit) {
  uint64_t tx = phase.tx_bytes * line_byte_ns();
  uint64_t rx = phase.rx_bytes * line_byte_ns();
  uint64_t chip = phase.spi_bytes * bridge_spi_byte_ns() + phase.busy_ns;
  *limit = "chip";
  uint64_t most = chip;
  if (tx > most) {
    most = tx;
    *limit = "line-out";
  }
  if (rx > most) {
    most = rx;
    *limit = "line-in";
  }
  return most;
}

uint64_t banged_phase_ns(const PhaseCost &phase, const char **limit) {
  *limit = phase.sck_bits == 0 ? "line" : phase.line_bits == 0 ? "SCK" : "mixed";
  if (phase.spi_bytes == 0) *limit = "chip";
  return phase.bits_ns + phase.busy_ns;
}

void print_bound() {
  uint64_t total = 0;
  std::array<const char *, PHASE_COUNT> limits{};
  std::array<uint64_t, PHASE_COUNT> times{};
  for (size_t p = 0; p < PHASE_COUNT; ++p) {
    const PhaseCost &phase = job.phases[p];
    times[p] = job.cable == CABLE_BRIDGE ? bridge_phase_ns(phase, &limits[p])
                                         : banged_phase_ns(phase, &limits[p]);
    total += times[p];
  }
  // The limit of the job is that of its two longest phases.
  size_t first = 0;
  for (size_t p = 1; p < PHASE_COUNT; ++p)
    if (times[p] > times[first]) first = p;
  size_t second = first == 0 ? 1 : 0;
  for (size_t p = 0; p < PHASE_COUNT; ++p)
    if (p != first && times[p] > times[second]) second = p;
  printf("bound_us=%" PRIu64 " limit=%s:%s,%s:%s\n", total / NS_PER_US, PHASE_NAMES[first],
         limits[first], PHASE_NAMES[second], limits[second]);
  for (size_t p = 0; p < PHASE_COUNT; ++p) {
    const PhaseCost &phase = job.phases[p];
    if (phase.spi_bytes == 0 && phase.busy_ns == 0) continue;
    printf("phase %s us=%" PRIu64 " limit=%s spi_bytes=%" PRIu64 " tx_bytes=%" PRIu64
           " rx_bytes=%" PRIu64 " mosi_changes=%" PRIu64 " busy_us=%" PRIu64 "\n",
           PHASE_NAMES[p], times[p] / NS_PER_US, limits[p], phase.spi_bytes, phase.tx_bytes,
           phase.rx_bytes, phase.mosi_changes, phase.busy_ns / NS_PER_US);
  }
}

// ---- Arguments ---------------------------------------------------------------------------

int parse_cable(const char *text, Cable *cable) {
  struct Name {
    const char *text;
    Cable cable;
  };
  constexpr std::array<Name, 4> names = {{{"parallel", CABLE_PARALLEL},
                                          {"com-registers", CABLE_COM_REGISTERS},
                                          {"com-driver", CABLE_COM_DRIVER},
                                          {"bridge", CABLE_BRIDGE}}};
  for (const Name &name : names) {
    if (strcmp(text, name.text) != 0) continue;
    *cable = name.cable;
    return 0;
  }
  return 1;
}

int parse_number(const char *text, uint32_t *value) {
  char *end = nullptr;
  unsigned long n = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || n == 0 || n > UINT32_MAX) return 1;
  *value = static_cast<uint32_t>(n);
  return 0;
}

int load_image(const char *path, uint8_t *image, uint32_t size, uint32_t *extent) {
  memset(image, 0xFF, size);
  *extent = 0;
  if (strcmp(path, "-") == 0) return 0;
  FILE *in = fopen(path, "r");
  if (in == nullptr) {
    fprintf(stderr, "speed_bound: %s cannot be read\n", path);
    return 1;
  }
  uint32_t dropped = 0;
  int result = load_hex_file(in, image, size, extent, &dropped);
  fclose(in);
  if (result != 0 || dropped != 0) {
    fprintf(stderr, "speed_bound: %s is no image for this chip\n", path);
    return 1;
  }
  return 0;
}

int setup(int argc, char **argv) {
  if (argc != 8) {
    fputs("usage: speed_bound CABLE TARGET CLOCK_HZ BAUD REVISION FLASH_HEX|- EEPROM_HEX|-\n",
          stderr);
    return 1;
  }
  uint32_t revision = 0;
  if (parse_cable(argv[1], &job.cable) != 0 || parse_number(argv[3], &job.clock_hz) != 0 ||
      parse_number(argv[4], &job.baud) != 0 ||
      (strcmp(argv[5], "0") != 0 && parse_number(argv[5], &revision) != 0)) {
    fputs("speed_bound: bad cable, clock, baud or revision\n", stderr);
    return 1;
  }
  job.revision = static_cast<int>(revision);
  job.device = find_device(argv[2]);
  if (job.device == nullptr) {
    fprintf(stderr, "speed_bound: unknown target %s\n", argv[2]);
    return 1;
  }
  uint32_t low_clocks = 2, high_clocks = 2;
  if (job.clock_hz >= FAST_CLOCK_HZ) low_clocks = high_clocks = 3;
  if ((job.device->quirks & QUIRK_SLOW_SCK_HIGH) != 0) {
    low_clocks = 1;
    high_clocks = 4;
  }
  job.min_low_ns = clocks_ns(low_clocks, job.clock_hz);
  job.min_high_ns = clocks_ns(high_clocks, job.clock_hz);
  if (load_image(argv[6], job.flash.data(), job.device->flash_size, &job.flash_extent) != 0 ||
      load_image(argv[7], job.eeprom.data(), job.device->eeprom_size, &job.eeprom_extent) != 0)
    return 1;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (setup(argc, argv) != 0) return 1;
  build_job();
  print_bound();
  return 0;
}
