// The AVR target at its pins. RESET low switches the serial programming
// interface on; it then counts SCK pulses from reset, samples MOSI on the
// rising edge, shifts MISO out on the falling edge, echoes every byte during
// the next one and decodes four-byte instructions. Self-timed writes keep the
// chip busy in virtual time.
#include "bench/target.h"

#include <cstdio>
#include <cstring>

#include "bench/clock.h"
#include "bench/device_table.h"
#include "bench/target_hex.h"

namespace {

constexpr uint32_t MAX_FLASH = 262144;
constexpr uint32_t MAX_EEPROM = 4096;
constexpr uint32_t MAX_PAGE = 256;
constexpr uint64_t NS_PER_US = 1000;
constexpr uint64_t START_UP_NS = 20000000;    // RESET low to the first Programming Enable
constexpr uint32_t FAST_CLOCK_HZ = 12000000;  // from here SCK phases need 3 clocks

constexpr uint8_t LINE_RESET = 0x01;
constexpr uint8_t LINE_SCK = 0x02;
constexpr uint8_t LINE_MOSI = 0x04;

enum BusyKind : uint8_t {
  BUSY_NONE,
  BUSY_FLASH_BYTE,
  BUSY_FLASH_PAGE,
  BUSY_EEPROM,
  BUSY_ERASE,
  BUSY_FUSE,
};

struct TargetState {
  const DeviceSpec *device;  // null: no chip on the cable
  uint8_t powered;           // off: the chip neither listens nor drives MISO
  uint8_t clock_fed;         // a clock on XTAL1, for a chip set to an external clock
  char name[24];
  uint8_t flash[MAX_FLASH];
  uint8_t eeprom[MAX_EEPROM];
  uint8_t page[MAX_PAGE];
  uint8_t fuse[3];  // low, high, extended; absent bits read 1
  uint8_t lock;     // LB1 = bit 0, LB2 = bit 1, boot lock bits above
  uint8_t calibration[4];
  uint8_t signature[3];

  uint8_t lines;         // LINE_* as last seen
  uint8_t miso;          // the level the output stage drives, when it drives
  uint8_t interface_on;  // RESET is low
  uint8_t enabled;       // Programming Enable seen: MISO driven
  uint8_t pulse_valid;   // this SCK high phase followed a long enough low phase
  uint8_t sampled_mosi;
  uint64_t ready_ns;       // Programming Enable is accepted from here on
  uint32_t edges_to_miss;  // start-up pulses the chip does not see (sync fault)
  uint64_t last_rise_ns;
  uint64_t last_fall_ns;
  uint64_t min_high_ns;
  uint64_t min_low_ns;
  uint32_t bit_count;  // bits of the current instruction, 0..31
  uint8_t shift_in;
  uint8_t instruction[4];
  uint8_t out;       // the byte being shifted out
  uint8_t extended;  // Load Extended Address byte

  BusyKind busy;
  uint64_t busy_start_ns;
  uint64_t busy_until_ns;
  uint32_t busy_address;       // byte address, or first byte of the page
  uint8_t fuse_write_pending;  // a fuse or lock write whose time has not yet passed
  uint8_t written_fuse[3];     // ... and the bytes it leaves
  uint8_t written_lock;
  uint8_t erase_pending;  // erase that ends when RESET is released
  uint64_t erase_start_ns;
  uint8_t fresh;  // never erased: see QUIRK_FRESH_LOCKED
  uint8_t fresh_locked;
  uint8_t fresh_written;

  uint32_t sync_after;
  BenchStuck stuck;
  uint32_t stuck_address;
  int64_t unplug_after;
  uint8_t unplugged;
  uint64_t noise_limit;  // P * 2^53; 0 = no noise
  uint64_t noise_state;

  uint32_t erase_count;
  uint64_t spi_bytes;
};

TargetState target_state;

// splitmix64: a small, well-mixed generator that reproduces from its seed.
uint64_t next_random(uint64_t &state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// ---- Lock and fuse state ---------------------------------------------------

bool lb1_programmed() { return (target_state.lock & 0x01) == 0; }
bool lb2_programmed() { return (target_state.lock & 0x02) == 0; }

bool memory_hidden() {
  return (lb1_programmed() && lb2_programmed()) || target_state.fresh_locked ||
         target_state.erase_pending;
}

bool everything_hidden() {
  if (target_state.fresh_locked || target_state.erase_pending) return true;
  return memory_hidden() && (target_state.device->quirks & QUIRK_LOCK_HIDES_ALL) != 0;
}

bool spien_programmed() {
  FuseBit spien = target_state.device->spien;
  return spien.byte == FUSE_NONE || (target_state.fuse[spien.byte] & spien.mask) == 0;
}

bool fuse_bit_programmed(FuseBit bit) {
  return bit.byte != FUSE_NONE && (target_state.fuse[bit.byte] & bit.mask) == 0;
}

// The fuses as the chip latched them at its last reset: RSTDISBL and DWEN
// take RESET away, and a chip set to an external clock runs only when the
// bench feeds XTAL1; a chip that cannot run or be held in reset never
// enters programming mode again.
bool programming_mode_reachable() {
  const DeviceSpec &device = *target_state.device;
  if (!spien_programmed()) return false;
  if (fuse_bit_programmed(device.rstdisbl) || fuse_bit_programmed(device.dwen)) return false;
  const FuseBit cksel = device.cksel;
  const bool external_clock =
      cksel.byte != FUSE_NONE && (target_state.fuse[cksel.byte] & cksel.mask) == 0;
  return !external_clock || target_state.clock_fed != 0;
}

bool eesave_programmed() {
  FuseBit eesave = target_state.device->eesave;
  return eesave.byte != FUSE_NONE && (target_state.fuse[eesave.byte] & eesave.mask) == 0;
}

// Absent bits read 1; SPIEN stays programmed whatever is written.
void set_fuse(int index, uint8_t value) {
  const DeviceSpec &device = *target_state.device;
  uint8_t bits = device.fuse_bits[index];
  if (bits == 0) return;
  value = static_cast<uint8_t>((value & bits) | ~bits);
  if (device.spien.byte == index) value = static_cast<uint8_t>(value & ~device.spien.mask);
  target_state.fuse[index] = value;
}

// Lock bits are only ever programmed; chip erase alone clears them.
void program_lock(uint8_t value) {
  uint8_t bits = target_state.device->lock_bits;
  target_state.lock = static_cast<uint8_t>(target_state.lock & (value | ~bits));
}

// The old forms carry LB2 and LB1 in bits 2 and 1 of the instruction's second byte.
void program_lock_old(uint8_t byte2) {
  uint8_t value = static_cast<uint8_t>(0xFC | (byte2 >> 1 & 0x01) | (byte2 >> 2 & 0x01) << 1);
  program_lock(value);
}

uint8_t lock_read_old() {
  return static_cast<uint8_t>(0xF9 | (target_state.lock & 0x01) << 1 |
                              (target_state.lock & 0x02) << 1);
}

// AT90S2323/2343/4434/8535 and ATtiny22: LB1, LB2, SPIEN and the fuse in one byte.
uint8_t fuse_lock_read_combined() {
  return static_cast<uint8_t>((target_state.lock & 0x01) << 7 | (target_state.lock & 0x02) << 5 |
                              0x1E | (target_state.fuse[0] & 0x01));
}

// ---- Busy state ---------------------------------------------------------------

bool busy_at(uint64_t now_ns) { return now_ns < target_state.busy_until_ns; }

void start_busy(uint64_t now_ns, BusyKind kind, uint32_t us, uint32_t address) {
  target_state.busy = kind;
  target_state.busy_start_ns = now_ns;
  target_state.busy_until_ns = now_ns + us * NS_PER_US;
  target_state.busy_address = address;
}

uint8_t flash_value(uint64_t now_ns, uint32_t address) {
  const TargetState &st = target_state;
  if (busy_at(now_ns)) {
    if (st.busy == BUSY_FLASH_BYTE && address == st.busy_address) return st.device->flash_busy;
    if (st.busy == BUSY_FLASH_PAGE && address - st.busy_address < st.device->page_size) return 0xFF;
  }
  return st.flash[address];
}

uint8_t eeprom_value(uint64_t now_ns, uint32_t address) {
  const TargetState &st = target_state;
  if (busy_at(now_ns) && st.busy == BUSY_EEPROM && address == st.busy_address) {
    uint64_t erased_ns = st.busy_start_ns + (st.busy_until_ns - st.busy_start_ns) / 2;
    return now_ns < erased_ns ? st.device->eeprom_p1 : st.device->eeprom_p2;
  }
  return st.eeprom[address];
}

bool stuck_at(BenchStuck memory, uint32_t address) {
  return target_state.stuck == memory && target_state.stuck_address == address;
}

// ---- Addresses ------------------------------------------------------------------

uint32_t flash_address(const uint8_t *ins) {
  uint32_t word = static_cast<uint32_t>(target_state.extended) << 16 |
                  static_cast<uint32_t>(ins[1]) << 8 | ins[2];
  uint32_t address = word * 2 + ((ins[0] & 0x08) != 0 ? 1 : 0);
  return address & (target_state.device->flash_size - 1);
}

uint32_t eeprom_address(const uint8_t *ins) {
  return (static_cast<uint32_t>(ins[1]) << 8 | ins[2]) & (target_state.device->eeprom_size - 1);
}

// ---- Reads: the data replaces the echo in the fourth byte -----------------------

bool fuse_read(const uint8_t *ins, uint8_t &value) {
  const TargetState &st = target_state;
  bool high_form = ins[1] == 0x08;
  switch (st.device->family) {
    case FAMILY_90S_PLAIN: return false;
    case FAMILY_90S_FSTRT:
      if (ins[0] != 0x58) return false;
      value = fuse_lock_read_combined();
      return true;
    case FAMILY_90S_FUSES:
    case FAMILY_TINY_OLD: value = ins[0] == 0x50 ? st.fuse[0] : lock_read_old(); return true;
    case FAMILY_MEGA:
      if (ins[0] == 0x50) value = high_form ? st.fuse[2] : st.fuse[0];
      else value = high_form ? st.fuse[1] : st.lock;
      return true;
  }
  return false;
}

bool calibration_read(const uint8_t *ins, uint8_t &value) {
  const DeviceSpec &device = *target_state.device;
  if (device.cal_count == 0) return false;
  if (device.family != FAMILY_MEGA && device.family != FAMILY_TINY_OLD) return false;
  value = target_state.calibration[ins[2] % device.cal_count];
  return true;
}

bool read_value(uint64_t now_ns, uint8_t &value) {
  const uint8_t *ins = target_state.instruction;
  switch (ins[0]) {
    case 0x20:
    case 0x28:
      if (memory_hidden()) return false;
      value = flash_value(now_ns, flash_address(ins));
      return true;
    case 0xA0:
      if (memory_hidden()) return false;
      value = eeprom_value(now_ns, eeprom_address(ins));
      return true;
    case 0x30:
      if (everything_hidden()) return false;
      value = (ins[2] & 0x03) < 3 ? target_state.signature[ins[2] & 0x03] : 0xFF;
      return true;
    case 0x38: return !everything_hidden() && calibration_read(ins, value);
    case 0x50:
    case 0x58: return !everything_hidden() && fuse_read(ins, value);
    case 0xF0:
      if ((target_state.device->quirks & QUIRK_POLL_F0) == 0) return false;
      value = busy_at(now_ns) ? 0xFF : 0xFE;
      return true;
    default: return false;
  }
}

// ---- Writes ---------------------------------------------------------------------

void erase_memories() {
  TargetState &st = target_state;
  const DeviceSpec &device = *st.device;
  for (uint32_t a = 0; a < device.flash_size; ++a)
    if (!stuck_at(STUCK_FLASH, a)) st.flash[a] = 0xFF;
  if (!eesave_programmed())
    for (uint32_t a = 0; a < device.eeprom_size; ++a)
      if (!stuck_at(STUCK_EEPROM, a)) st.eeprom[a] = 0xFF;
  st.lock = 0xFF;
  ++st.erase_count;
  if ((device.quirks & QUIRK_FRESH_LOCKED) == 0) return;
  // Fresh ATtiny12s have been seen to read locked after their first erase;
  // a byte write and a second erase bring them round.
  if (st.fresh) {
    st.fresh = 0;
    st.fresh_locked = 1;
    st.fresh_written = 0;
  } else if (st.fresh_locked && st.fresh_written) {
    st.fresh_locked = 0;
  }
}

void chip_erase(uint64_t now_ns) {
  TargetState &st = target_state;
  if ((st.device->quirks & QUIRK_ERASE_AT_RESET) != 0) {
    st.erase_pending = 1;
    st.erase_start_ns = now_ns;
    return;
  }
  erase_memories();
  start_busy(now_ns, BUSY_ERASE, st.device->erase_us, 0);
}

// RESET released: an erase of the old parts ends here, if it had its time.
void finish_pending_erase(uint64_t now_ns) {
  TargetState &st = target_state;
  st.erase_pending = 0;
  if (now_ns - st.erase_start_ns >= st.device->erase_us * NS_PER_US) erase_memories();
}

// A fuse or lock byte being written reads, and acts, as it was until its
// write time has passed; then the new value holds.
void finish_fuse_write(uint64_t now_ns) {
  TargetState &st = target_state;
  if (!st.fuse_write_pending || busy_at(now_ns)) return;
  memcpy(st.fuse, st.written_fuse, sizeof st.fuse);
  st.lock = st.written_lock;
  st.fuse_write_pending = 0;
}

void start_fuse_write(uint64_t now_ns, const uint8_t *fuse_before, uint8_t lock_before) {
  TargetState &st = target_state;
  memcpy(st.written_fuse, st.fuse, sizeof st.fuse);
  st.written_lock = st.lock;
  memcpy(st.fuse, fuse_before, sizeof st.fuse);
  st.lock = lock_before;
  st.fuse_write_pending = 1;
  start_busy(now_ns, BUSY_FUSE, st.device->fuse_write_us, 0);
}

void write_fuse_or_lock(uint64_t now_ns) {
  TargetState &st = target_state;
  uint8_t fuse_before[3];
  memcpy(fuse_before, st.fuse, sizeof fuse_before);
  const uint8_t lock_before = st.lock;
  const uint8_t b1 = st.instruction[1];
  const uint8_t value = st.instruction[3];
  bool old_lock_form = (b1 & 0xE0) == 0xE0;
  bool old_fuse_form = (b1 & 0xE0) == 0xA0;
  bool fuses_open = !lb1_programmed();
  bool done = true;
  switch (st.device->family) {
    case FAMILY_90S_PLAIN:
      if (old_lock_form) program_lock_old(b1);
      else done = false;
      break;
    case FAMILY_90S_FSTRT:
      if (old_lock_form) program_lock_old(b1);
      else if (old_fuse_form && fuses_open) set_fuse(0, static_cast<uint8_t>(0xFE | (b1 & 0x01)));
      else done = false;
      break;
    case FAMILY_90S_FUSES:
      if (old_lock_form) program_lock_old(b1);
      else if (old_fuse_form && fuses_open) set_fuse(0, static_cast<uint8_t>(0xE0 | (b1 & 0x1F)));
      else done = false;
      break;
    case FAMILY_TINY_OLD:
      if (old_lock_form) program_lock_old(b1);
      else if (b1 == 0xA0 && fuses_open) set_fuse(0, value);
      else done = false;
      break;
    case FAMILY_MEGA:
      if (b1 == 0xE0) program_lock(value);
      else if (b1 == 0xA0 && fuses_open) set_fuse(0, value);
      else if (b1 == 0xA8 && fuses_open) set_fuse(1, value);
      else if (b1 == 0xA4 && fuses_open) set_fuse(2, value);
      else done = false;
      break;
  }
  if (done) start_fuse_write(now_ns, fuse_before, lock_before);
}

void write_flash_byte(uint64_t now_ns, uint32_t address, uint8_t value) {
  TargetState &st = target_state;
  if (!stuck_at(STUCK_FLASH, address)) st.flash[address] &= value;
  st.fresh_written = 1;
  start_busy(now_ns, BUSY_FLASH_BYTE, st.device->flash_write_us, address);
}

// Only the offset bits of the address select the buffer location.
void load_page(uint32_t address, uint8_t value) {
  target_state.page[address & (target_state.device->page_size - 1u)] = value;
}

// Only the page bits select the page; the buffer is empty afterwards.
void write_page(uint64_t now_ns, uint32_t address) {
  TargetState &st = target_state;
  uint32_t page_size = st.device->page_size;
  uint32_t base = address & ~(page_size - 1);
  for (uint32_t i = 0; i < page_size; ++i)
    if (!stuck_at(STUCK_FLASH, base + i)) st.flash[base + i] &= st.page[i];
  memset(st.page, 0xFF, sizeof st.page);
  start_busy(now_ns, BUSY_FLASH_PAGE, st.device->flash_write_us, base);
}

void write_eeprom(uint64_t now_ns, uint32_t address, uint8_t value) {
  TargetState &st = target_state;
  if (!stuck_at(STUCK_EEPROM, address)) st.eeprom[address] = value;
  start_busy(now_ns, BUSY_EEPROM, st.device->eeprom_write_us, address);
}

// The fourth byte is in: carry the instruction out. Writes and page loads
// while the chip is busy are lost, as are writes once LB1 is programmed.
void execute(uint64_t now_ns) {
  TargetState &st = target_state;
  const uint8_t *ins = st.instruction;
  if (st.erase_pending) return;
  bool refused = busy_at(now_ns);
  bool locked = lb1_programmed();
  switch (ins[0]) {
    case 0xAC:
      if (ins[1] == 0x53 || refused) return;
      if (ins[1] == 0x80) chip_erase(now_ns);
      else write_fuse_or_lock(now_ns);
      return;
    case 0x40:
    case 0x48:
      if (refused || locked) return;
      if (st.device->page_size == 0) write_flash_byte(now_ns, flash_address(ins), ins[3]);
      else load_page(flash_address(ins), ins[3]);
      return;
    case 0x4C:
      if (refused || locked || st.device->page_size == 0) return;
      write_page(now_ns, flash_address(ins));
      return;
    case 0x4D: st.extended = ins[2]; return;
    case 0xC0:
      if (refused || locked) return;
      write_eeprom(now_ns, eeprom_address(ins), ins[3]);
      return;
    default: return;
  }
}

// ---- The shift register ------------------------------------------------------------

void byte_received(uint64_t now_ns, int index, uint8_t byte) {
  TargetState &st = target_state;
  finish_fuse_write(now_ns);
  st.instruction[index] = byte;
  st.out = byte;  // the echo, unless a read puts its data here
  ++st.spi_bytes;
  if (!st.enabled) {
    if (index == 1 && st.instruction[0] == 0xAC && byte == 0x53 && programming_mode_reachable())
      st.enabled = 1;
  } else if (index == 2) {
    uint8_t value = 0;
    if (read_value(now_ns, value)) st.out = value;
  } else if (index == 3) {
    execute(now_ns);
  }
  if (st.unplug_after >= 0 && st.spi_bytes >= static_cast<uint64_t>(st.unplug_after))
    st.unplugged = 1;
}

void shift_bit(uint64_t now_ns, uint8_t bit) {
  TargetState &st = target_state;
  st.shift_in = static_cast<uint8_t>(st.shift_in << 1 | bit);
  uint32_t count = st.bit_count + 1;
  st.bit_count = count & 31;
  if ((count & 7) == 0) byte_received(now_ns, static_cast<int>((count - 1) / 8), st.shift_in);
  st.miso = static_cast<uint8_t>(st.out >> (7 - (st.bit_count & 7)) & 1);
}

// SCK is sampled with the chip's own clock: a phase shorter than the minimum
// is not seen, and the whole pulse is lost.
void sck_rise(uint64_t now_ns, uint8_t mosi) {
  TargetState &st = target_state;
  st.pulse_valid = now_ns - st.last_fall_ns >= st.min_low_ns;
  st.last_rise_ns = now_ns;
  st.sampled_mosi = mosi;
}

void sck_fall(uint64_t now_ns) {
  TargetState &st = target_state;
  bool valid = st.pulse_valid && now_ns - st.last_rise_ns >= st.min_high_ns;
  st.pulse_valid = 0;
  st.last_fall_ns = now_ns;
  if (!valid || st.last_rise_ns < st.ready_ns) return;
  if (st.edges_to_miss > 0) {
    --st.edges_to_miss;
    return;
  }
  shift_bit(now_ns, st.sampled_mosi);
}

// The first echo comes at attempt N of a programmer that tries twice, then
// adds one SCK pulse after each failed attempt: the chip misses the pulses
// that bring its bit count to exactly that attempt.
uint32_t edges_missed_for(uint32_t sync_after) {
  if (sync_after <= 1) return 0;
  uint64_t edges = 32ull * (sync_after - 1) + (sync_after > 3 ? sync_after - 3 : 0);
  return edges < UINT32_MAX ? static_cast<uint32_t>(edges) : UINT32_MAX;
}

void reset_asserted(uint64_t now_ns) {
  TargetState &st = target_state;
  st.interface_on = 1;
  st.enabled = 0;
  st.ready_ns = now_ns + START_UP_NS;
  st.edges_to_miss = edges_missed_for(st.sync_after);
  st.bit_count = 0;
  st.shift_in = 0;
  st.out = 0;
  st.extended = 0;
  st.pulse_valid = 0;
  st.last_fall_ns = now_ns;
  memset(st.page, 0xFF, sizeof st.page);
}

void reset_released(uint64_t now_ns) {
  TargetState &st = target_state;
  if (st.erase_pending) finish_pending_erase(now_ns);
  st.interface_on = 0;
  st.enabled = 0;
  memset(st.page, 0xFF, sizeof st.page);
}

uint64_t phase_ns(uint32_t clocks, uint32_t clock_hz) {
  uint64_t hz = clock_hz != 0 ? clock_hz : 1000000;
  return (clocks * 1000000000ull + hz - 1) / hz;
}

}  // namespace

bool target_known(const char *name) {
  return name != nullptr && (strcmp(name, "none") == 0 || find_device(name) != nullptr);
}

void reset_target() {
  memset(&target_state, 0, sizeof target_state);
  snprintf(target_state.name, sizeof target_state.name, "none");
  target_state.unplug_after = -1;
}

int target_setup(const BenchConfig &config, char *reason, int reason_size) {
  reset_target();
  TargetState &st = target_state;
  uint32_t slow_low = 2, slow_high = 2;
  if (config.target_clock_hz >= FAST_CLOCK_HZ) slow_low = slow_high = 3;
  if (config.target[0] == '\0' || strcmp(config.target, "none") == 0) {
    st.min_low_ns = phase_ns(slow_low, config.target_clock_hz);
    st.min_high_ns = phase_ns(slow_high, config.target_clock_hz);
    return 0;
  }
  const DeviceSpec *device = find_device(config.target);
  if (device == nullptr) {
    snprintf(reason, static_cast<size_t>(reason_size), "unknown target %s", config.target);
    return 1;
  }
  st.device = device;
  st.powered = config.power_on;
  st.clock_fed = config.external_clock;
  snprintf(st.name, sizeof st.name, "%s", config.target);
  memset(st.flash, 0xFF, sizeof st.flash);
  memset(st.eeprom, 0xFF, sizeof st.eeprom);
  if (config.flash_file[0] != '\0' &&
      target_hex_load(config.flash_file, st.flash, device->flash_size, reason, reason_size) != 0)
    return 1;
  if (config.eeprom_file[0] != '\0' &&
      target_hex_load(config.eeprom_file, st.eeprom, device->eeprom_size, reason, reason_size) != 0)
    return 1;
  for (int i = 0; i < 3; ++i) {
    uint8_t value = config.has_fuses ? config.fuses[i] : device->factory_fuse[i];
    st.fuse[i] = static_cast<uint8_t>(value | ~device->fuse_bits[i]);
  }
  uint8_t lock = config.has_fuses ? config.fuses[3] : 0xFF;
  st.lock = static_cast<uint8_t>(lock | ~device->lock_bits);
  memcpy(st.calibration, device->cal_factory, sizeof st.calibration);
  for (int i = 0; i < config.calibration_count && i < 4; ++i)
    st.calibration[i] = config.calibration[i];
  memcpy(st.signature, config.has_signature ? config.signature : device->signature, 3);
  st.sync_after = config.sync_after;
  st.stuck = config.stuck;
  st.stuck_address = config.stuck_address;
  st.unplug_after = config.unplug_after;
  st.unplugged = config.unplug_after == 0;  // pulled before the first byte
  if (config.miso_noise > 0) {
    double p = config.miso_noise < 1 ? config.miso_noise : 1;
    st.noise_limit = static_cast<uint64_t>(p * 9007199254740992.0);  // 2^53
    if (st.noise_limit == 0) st.noise_limit = 1;
    st.noise_state = config.miso_noise_seed;
  }
  if ((device->quirks & QUIRK_SLOW_SCK_HIGH) != 0) {
    slow_low = 1;
    slow_high = 4;
  }
  st.min_low_ns = phase_ns(slow_low, config.target_clock_hz);
  st.min_high_ns = phase_ns(slow_high, config.target_clock_hz);
  st.fresh = (device->quirks & QUIRK_FRESH_LOCKED) != 0 && config.flash_file[0] == '\0';
  // Powered up with RESET and SCK low: the interface starts by itself.
  st.lines = 0;
  reset_asserted(bench_clock.now_ns);
  return 0;
}

void target_lines_at(uint64_t now_ns, uint8_t reset, uint8_t sck, uint8_t mosi) {
  TargetState &st = target_state;
  uint8_t lines = static_cast<uint8_t>((reset ? LINE_RESET : 0) | (sck ? LINE_SCK : 0) |
                                       (mosi ? LINE_MOSI : 0));
  uint8_t changed = lines ^ st.lines;
  if (changed == 0) return;
  st.lines = lines;
  if (st.device == nullptr || st.unplugged || !st.powered) return;
  if ((changed & LINE_RESET) != 0) {
    if (reset) reset_released(now_ns);
    else reset_asserted(now_ns);
  }
  if (!st.interface_on || (changed & LINE_SCK) == 0) return;
  if (sck) sck_rise(now_ns, mosi ? 1 : 0);
  else sck_fall(now_ns);
}

void target_lines(uint8_t reset, uint8_t sck, uint8_t mosi) {
  target_lines_at(bench_clock.now_ns, reset, sck, mosi);
}

uint8_t target_miso() {
  TargetState &st = target_state;
  if (st.device == nullptr || st.unplugged || !st.powered || !st.interface_on || !st.enabled)
    return 1;
  uint8_t bit = st.miso;
  if (st.noise_limit != 0 && (next_random(st.noise_state) >> 11) < st.noise_limit) bit ^= 1;
  return bit;
}

uint64_t target_min_sck_phase_ns() {
  return target_state.min_high_ns > target_state.min_low_ns ? target_state.min_high_ns
                                                            : target_state.min_low_ns;
}

void target_report(TargetReport &report) {
  TargetState &st = target_state;
  // A fuse write still in progress completes on its own.
  finish_fuse_write(UINT64_MAX);
  report.name = st.name;
  report.fuse_low = st.device != nullptr ? st.fuse[0] : 0xFF;
  report.fuse_high = st.device != nullptr ? st.fuse[1] : 0xFF;
  report.fuse_ext = st.device != nullptr ? st.fuse[2] : 0xFF;
  report.lock = st.device != nullptr ? st.lock : 0xFF;
  memcpy(report.calibration, st.calibration, sizeof report.calibration);
  report.calibration_count = st.device != nullptr ? st.device->cal_count : 0;
  report.erase_count = st.erase_count;
  report.spi_bytes = st.spi_bytes;
}

uint8_t *target_flash(uint32_t *size) {
  if (size != nullptr) *size = target_state.device != nullptr ? target_state.device->flash_size : 0;
  return target_state.flash;
}

uint8_t *target_eeprom(uint32_t *size) {
  if (size != nullptr)
    *size = target_state.device != nullptr ? target_state.device->eeprom_size : 0;
  return target_state.eeprom;
}
