// The AVR serial-programming instructions: the only code that knows their
// bytes. Every device-dependent form comes from the identified target's row
// (isp/target.h), its fuse class (chips/chip_table.h) and its quirk.
//
// Lifecycle: open_link (link/link_open.h) first; then enter_isp_mode, which
// resets the target, before any other instruction. Signature reads need no
// catalogue row; everything else reads identified_target.chip, which identification
// sets (without a row, fuse reads send nothing and byte and page writes do
// nothing). The functions keep no state of their own. Results: 0 = done,
// non-zero = not (isp/result_codes.h).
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

// 0 once the target echoes Programming Enable; 1 when it never does, with
// "Device connection failed.\n" printed.
int enter_isp_mode();
// The byte read; 0xFF for a type that is not read, with nothing sent.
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
// 0 written (a MEM_FLASH byte of 0xFF is skipped); 1 when the byte never
// read back within the polling limit, or the type is not written. Where
// every read-back is a round trip (ABILITY_ROUND_TRIP), an EEPROM byte is
// not polled: the programmer waits the catalogue's write time and reads
// the byte back deferred, and the read-backs are checked in blocks, by
// isp_check_writes or when READBACK_SIZE of them are waiting (then 1 is
// returned for a block that failed).
int isp_write_byte(MemType type, uint32_t address, uint8_t value);
// The deferred read-backs still waiting: 0 when every byte read back as
// written (or none waited), else 1 with the address of the first that did
// not in *failed_at.
int isp_check_writes(uint32_t *failed_at);
// Forgets the read-backs waiting, for the next run.
void reset_write_checks();
// In the form of the chip's fuse class, then the fuse write time and a
// drain. The caller checks that the class has the byte.
void isp_write_fuse(FuseTarget target, uint8_t value);
// 0 erased and in programming mode again; RC_DEVICE_ERROR when programming
// mode did not come back (the message of enter_isp_mode printed).
int isp_chip_erase();
// `count` bytes (1..256) from `address` into `data`, the read instructions
// sent first and the answers collected after them. `next_count` > 0: the
// caller reads that many bytes at address + count next; a programmer that
// reads blocks may send their request first.
void isp_read_block(MemType type, uint32_t address, uint32_t count, uint8_t *data,
                    uint32_t next_count = 0);
// One page of page_size bytes from `data` loaded and written; a page of
// 0xFF bytes only is skipped.
void isp_write_page(uint32_t address, const uint8_t *data);
