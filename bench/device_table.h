// The bench's own table of the AVR devices it can simulate, written from the
// devices' data sheets (serial programming chapters). It is deliberately not
// the programmer's catalogue: the two are independent, and a test compares them.
#pragma once

#include <array>
#include <cstdint>

// Which forms of the fuse and lock instructions a device obeys.
enum TargetFamily : uint8_t {
  FAMILY_90S_PLAIN,  // AT90S1200/2313/4414/8515: lock write AC 111x x21x; no fuse access
  FAMILY_90S_FSTRT,  // AT90S2323/2343/4434/8535, ATtiny22: one fuse bit, combined read 58 00 00
  FAMILY_90S_FUSES,  // AT90S2333/4433, ATmega603/103: fuse write AC 101i iiii, reads 50 / 58
  FAMILY_TINY_OLD,   // ATtiny12/15: fuse write AC A0 00 v, old lock write, calibration byte
  FAMILY_MEGA,       // the regular forms: AC A0/A8/A4/E0 00 v, 50 00, 58 08, 50 08, 58 00
};

// One bit of a fuse byte: byte 0 low, 1 high, 2 extended; FUSE_NONE: absent.
struct FuseBit {
  uint8_t byte;
  uint8_t mask;
};
constexpr uint8_t FUSE_NONE = 3;
constexpr FuseBit NO_BIT = {FUSE_NONE, 0};

// Device quirks, as flag bits.
constexpr uint8_t QUIRK_POLL_F0 = 0x01;         // obeys the ready/busy poll F0 00 00 out
constexpr uint8_t QUIRK_ERASE_AT_RESET = 0x02;  // chip erase ends only when RESET is released
constexpr uint8_t QUIRK_LOCK_HIDES_ALL = 0x04;  // lock mode 3 hides signature and fuses too
constexpr uint8_t QUIRK_FRESH_LOCKED = 0x08;    // a fresh chip reads locked after its first erase
constexpr uint8_t QUIRK_SLOW_SCK_HIGH = 0x10;   // SCK low > 1 and high > 4 clocks (AT90S1200)

struct DeviceSpec {
  const char *name;     // as the catalogue names it, e.g. "mega325/9" (the
                        // ATmega329); a pair's x5 member by its own, "mega325"
  const char *aliases;  // other names of the same part, blank-separated, or ""
  uint8_t signature[3];
  uint32_t flash_size;      // bytes
  uint16_t page_size;       // bytes; 0 = flash written byte by byte
  uint16_t eeprom_size;     // bytes
  uint32_t flash_write_us;  // byte write, or page write on paged parts
  uint32_t eeprom_write_us;
  uint32_t erase_us;
  uint32_t fuse_write_us;  // fuse and lock writes
  uint8_t flash_busy;      // what a flash location being written reads
  uint8_t eeprom_p1;       // an EEPROM location during its auto-erase
  uint8_t eeprom_p2;       // ... and during the write that follows
  TargetFamily family;
  uint8_t fuse_bits[3];  // bits that exist in fuse low, high, extended; 0 = no such byte
  uint8_t factory_fuse[3];
  uint8_t lock_bits;  // lock bits that exist (LB1 = bit 0, LB2 = bit 1)
  FuseBit spien;      // programmed (0) for good; NO_BIT where no fuse byte holds it
  FuseBit eesave;     // programmed: chip erase keeps the EEPROM
  uint8_t cal_count;
  uint8_t cal_factory[4];
  uint8_t quirks;
  // The bits whose programming ends serial programming (NO_BIT where the
  // device has none): RSTDISBL and DWEN take RESET away; CKSEL all
  // programmed (0) selects an external clock on XTAL1 that a bench supplies
  // only when its file says so.
  FuseBit rstdisbl;
  FuseBit dwen;
  FuseBit cksel;
};

constexpr int DEVICE_COUNT = 111;
extern const std::array<DeviceSpec, DEVICE_COUNT> device_table;

// Devices that a bench file's `devices` key adds from a device file, behind
// the table's own. Empty at start and after reset_added_devices.
constexpr int ADDED_DEVICES = 24;
constexpr int ADDED_DEVICE_NAME_SIZE = 16;
struct AddedDevices {
  std::array<DeviceSpec, ADDED_DEVICES> devices;
  std::array<std::array<char, ADDED_DEVICE_NAME_SIZE>, ADDED_DEVICES> names;
  int count;
};
extern AddedDevices added_devices;

// Adds a device, its name copied: 0, or 1 when the table is full or the name
// too long.
int add_device(const DeviceSpec &device);
// No device added.
void reset_added_devices();

// By the catalogue name or one of the pair's own names, the table's own
// devices first, then the added ones; null when unknown.
const DeviceSpec *find_device(const char *name);
// The device that answers `signature`, the added ones included; null when none.
const DeviceSpec *find_device_by_signature(const uint8_t signature[3]);
