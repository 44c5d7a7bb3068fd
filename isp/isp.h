// The AVR serial-programming instructions.
#pragma once

#include <array>
#include <cstdint>

enum MemType : uint8_t {
  MEM_FLASH = 0,
  MEM_FLASH_FORCED = 1,
  MEM_EEPROM = 2,
  MEM_SIGNATURE = 3,
};

enum FuseTarget : uint8_t {
  FUSE_LOW = 0,
  FUSE_HIGH = 1,
  FUSE_EXT = 2,
  FUSE_LOCK = 3,
};

// Calibration bytes 0..3, then fuse low, high, extended.
constexpr int FUSE_CAL_LOW = 4;
constexpr int FUSE_CAL_HIGH = 5;
constexpr int FUSE_CAL_EXT = 6;
extern std::array<uint8_t, 7> fuse_cal_bytes;

int enter_isp_mode();
uint8_t isp_read_byte(uint8_t type, uint32_t address);
void isp_read_fuse_cal();
// One fuse byte or the lock bits read back in the form of the chip's fuse
// class: 0 with the answer in `value`; 1 where the class has no such read,
// with nothing sent. Class 1 answers its fuse bit and the lock bits in one
// byte, for FUSE_LOW and FUSE_LOCK alike.
int isp_read_fuse(uint8_t target, uint8_t *value);
// LB1 (bit 0) and LB2 (bit 1), 1 = unprogrammed, from the answer of a lock
// read or from a lock value as written, where the chip's fuse class has them.
uint8_t isp_lock_bits_read(uint8_t answer);
uint8_t isp_lock_bits_written(uint8_t value);
int isp_write_byte(uint8_t type, uint32_t address, uint8_t value);
void isp_write_fuse(uint8_t target, uint8_t value);
int isp_chip_erase();
// `next_count` > 0: the caller reads that many bytes at address + count
// next; on a bridge with block commands their request goes out first.
void isp_read_block(uint8_t type, uint32_t address, uint32_t count, uint8_t *data,
                    uint32_t next_count = 0);
void isp_write_page(uint32_t address, const uint8_t *data);

// Clears fuse_cal_bytes, for tests that run several sessions in one process.
void reset_isp_state();
