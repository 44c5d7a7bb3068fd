// The programmer as one record: a constant row per kind of programmer with
// the operations that every one offers, what it does beyond them and what it
// cannot do. The line primitives of line_driver.h carry out each call through
// the open link's row, and the instruction layer asks the row's abilities and
// optional operations, never which kind it is.
//
// The rows: the directly driven cables (two rows over the line-operation rows
// of cables.h, by register bits and by the serial driver's modem lines),
// the SPI bridge (bridge.h: one row without its block commands, as an older
// firmware, and one with them), the USBasp (usbasp.h), and the row of no
// programmer, which drives nothing. A new programmer is a row here, its module in link/, and, where
// it reaches its hardware in a way of its own, a transport of platform.h.
//
// Lifecycle: constant data. open_link makes a row the open link's
// (link_state.adapter) once its programmer answers; close_link runs the row's
// close and goes back to the row of no programmer.
#pragma once

#include <array>
#include <cstdint>

enum AdapterKind : int16_t {
  ADAPTER_NONE = 0,
  ADAPTER_COM_PORTIO = 1,
  ADAPTER_COM_API = 2,
  ADAPTER_BRIDGE = 3,
  ADAPTER_LPT_QOVIK = 4,
  ADAPTER_LPT_STK200 = 5,
  ADAPTER_LPT_XILINX = 6,
  ADAPTER_LPT_LATTICE = 7,
  ADAPTER_LPT_BYTEBLASTER = 8,
  ADAPTER_USBASP = 9,
  ADAPTER_ARDUINOISP = 10,
  ADAPTER_BOOTLOADER = 11,
};

// What a programmer can do that not every one can, as bits of its row's
// `abilities`. A programmer without one is refused, or served another way,
// at the one place of the instruction layer that needs it.
enum AdapterAbility : uint32_t {
  // One SCK pulse on its own: resynchronisation after a failed Programming
  // Enable, and the clock test.
  ABILITY_SCK_PULSE = 1u << 0,
  // A byte read back right after its write tells when the write is done;
  // without, every byte write waits its fixed time.
  ABILITY_POLL = 1u << 1,
  // An answer read at once is a round trip on a line: waiting on the far
  // side is cheaper than reading early.
  ABILITY_ROUND_TRIP = 1u << 2,
  // The Chip Erase instruction reaches the target. Without it (a board's
  // boot loader, which erases each page as it writes it) -E is refused, the
  // flash is written without an erase first, blank pages of the image are
  // written too, and verification ends with the image.
  ABILITY_CHIP_ERASE = 1u << 3,
  // The fuse and lock instructions reach the target.
  ABILITY_FUSES = 1u << 4,
  // The EEPROM can be read and written.
  ABILITY_EEPROM = 1u << 5,
};

// What a programmer that reaches the whole chip through its instructions has.
constexpr uint32_t ABILITY_WHOLE_CHIP = ABILITY_CHIP_ERASE | ABILITY_FUSES | ABILITY_EEPROM;

// The memories that a programmer may read in blocks.
enum BlockMemory : uint8_t {
  BLOCK_FLASH = 0,
  BLOCK_EEPROM = 1,
};

// One block read as the instruction layer asks for it. `prefix` is an
// instruction that must reach the target before the block is read (the
// extended address of a large flash), where `prefixed` is 1.
struct BlockRead {
  BlockMemory memory;
  uint32_t address;  // byte address
  uint32_t count;    // bytes, 1..256 (even for flash); 0: no block
  std::array<uint8_t, 4> prefix;
  uint8_t prefixed;
};

struct Adapter {
  uint32_t abilities;  // AdapterAbility bits

  // ---- What every programmer offers ----
  // The RESET pulse into serial programming (without the time to settle).
  void (*reset_pulse)();
  // One SCK pulse; nothing where the row lacks ABILITY_SCK_PULSE.
  void (*clock_pulse)();
  // An SPI byte out, and eight bits in with MOSI low: at once, or deferred
  // (deferred = 1: the answer waits for collect, and 0 is returned).
  void (*put)(uint8_t value);
  uint8_t (*get)(int deferred);
  // The next n deferred answers, in the order they were asked for; 0xFF for
  // those that never come.
  void (*collect)(uint8_t *buf, uint32_t n);
  // One bit delay of the programmer's lines, where the host makes it.
  void (*tick)();
  // A wait of `ms` milliseconds before the next byte reaches the target.
  void (*wait)(uint16_t ms);
  // Waits until everything sent before has been carried out: 0 done, 1 when
  // the programmer never confirmed.
  int (*drain)();
  // 1 once the line to the programmer has failed: nothing more goes out and
  // the run can only report it.
  int (*failed)();
  // Lets the target go and leaves the lines idle; the port is closed after.
  void (*close)();

  // ---- Optional operations: null where the programmer has none ----
  // `block`, and where next.count is not 0 also the request of the block
  // the caller reads next (so that the programmer goes on reading while the
  // host takes these answers): `block.count` answers into data. The block
  // named as next is read by the following call, or dropped by any other.
  void (*read_block)(const BlockRead &block, const BlockRead &next, uint8_t *data);
  // The page buffer loaded with `size` bytes for the flash page at byte
  // address `address`; the page write that commits it is an instruction.
  void (*load_page)(uint32_t address, const uint8_t *data, uint32_t size);
  // One four-byte instruction sent whole, for a programmer that takes
  // instructions rather than SPI bytes: the fourth byte of its answer.
  uint8_t (*instruction)(const std::array<uint8_t, 4> &bytes);
  // Programming mode entered on the far side (the programmer pulses RESET
  // and retries Programming Enable itself): 0 once the target echoed it.
  int (*enter_programming)();
  // A flash page loaded, committed and waited for (`wait_ms`) on the far
  // side, at byte address `address`.
  void (*write_page)(uint32_t address, const uint8_t *data, uint32_t size, uint16_t wait_ms);
  // `size` bytes of `memory` from byte address `address`, each written and
  // waited for on the far side (the EEPROM, where a programmer writes it in
  // blocks).
  void (*write_block)(BlockMemory memory, uint32_t address, const uint8_t *data, uint32_t size);
};

// The row of no programmer: nothing is driven, reads answer 0 (deferred
// ones 0xFF), a wait is the host's own.
extern const Adapter no_adapter;
