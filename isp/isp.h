// The AVR serial-programming instructions.
#pragma once

#include <cstdint>

#include "image/memory_images.h"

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

int enter_isp_mode();
uint8_t isp_read_byte(MemType type, uint32_t address);
// The fuse bytes and the first cal_count calibration bytes the chip's fuse
// class has, into their entries of `bytes`; the other entries keep what they
// held. Nothing is sent for a class without fuse bits.
void isp_read_fuse_cal(FuseCalBytes &bytes);
// One fuse byte or the lock bits read back in the form of the chip's fuse
// class: 0 with the answer in `value`; 1 where the class has no such read,
// with nothing sent. Class 1 answers its fuse bit and the lock bits in one
// byte, for FUSE_LOW and FUSE_LOCK alike.
int isp_read_fuse(FuseTarget target, uint8_t *value);
// Whether the chip's fuse class has the fuse byte; the lock bits every
// device has.
bool isp_fuse_exists(FuseTarget target);
// LB1 (bit 0) and LB2 (bit 1), 1 = unprogrammed, from the answer of a lock
// read or from a lock value as written, where the chip's fuse class has them.
uint8_t isp_lock_bits_read(uint8_t answer);
uint8_t isp_lock_bits_written(uint8_t value);
int isp_write_byte(MemType type, uint32_t address, uint8_t value);
void isp_write_fuse(FuseTarget target, uint8_t value);
int isp_chip_erase();
void isp_read_block(MemType type, uint32_t address, uint32_t count, uint8_t *data);
void isp_write_page(uint32_t address, const uint8_t *data);
