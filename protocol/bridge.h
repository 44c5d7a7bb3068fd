/* The SPI bridge's wire protocol, one definition for the firmware, the host's
 * link and the workbench's simulated bridge. The host's stream is data
 * bytes, shifted to the target, and commands: BRIDGE_ESCAPE and a code, then
 * the command's arguments; a data byte 0xFF goes as BRIDGE_ESCAPE twice.
 *
 * The block commands take three raw arguments: the address low byte first,
 * then a count, where a count of 0 means BRIDGE_BLOCK_MAX. Flash blocks
 * count words (a read answers two bytes a word, low byte first; a page load
 * takes two data bytes a word, raw), EEPROM blocks count bytes. They exist
 * from firmware revision BRIDGE_BLOCK_REVISION on; an older firmware takes
 * their codes for unknown commands and their arguments for data bytes.
 *
 * Plain C, at the bottom of the tree, so that the firmware builds alone. */
#pragma once

#include <stdint.h>

enum BridgeCommand {
  BRIDGE_ESCAPE = 0xFF,
  BRIDGE_DRAIN = 0x00,       /* answers 0x00 once everything before it is done */
  BRIDGE_HELLO_FIRST = 0x01, /* answers 0x01 */
  BRIDGE_CLOSE = 0x02,       /* lets the target go; answers 0x00 */
  BRIDGE_READ = 0x04,        /* shifts 0x00 and answers what came back */
  BRIDGE_WAIT = 0x05,        /* one argument: milliseconds */
  BRIDGE_RESET = 0x06,
  BRIDGE_CLOCK = 0x07,
  BRIDGE_HELLO_SECOND = 0x08, /* one argument: the bit delay; answers 0x08 */
  BRIDGE_READ_FLASH = 0x11,   /* block commands: address and count follow */
  BRIDGE_READ_EEPROM = 0x12,
  BRIDGE_LOAD_PAGE = 0x13,
  BRIDGE_REVISION_QUERY = 0x14, /* answers the firmware's revision */
};

/* A bridge whose receive ring ran full has lost bytes of the stream and is
 * out of step: it lets the target go and ignores everything until a
 * BRIDGE_HELLO_FIRST, which it answers once with this byte instead. */
enum { BRIDGE_LOST_BYTES = 0x03 };

enum BridgeLimits {
  BRIDGE_BLOCK_REVISION = 4, /* the first revision with the block commands */
  BRIDGE_BLOCK_MAX = 256,    /* words or bytes of one block command */
};

/* A block command's count byte as the number of words or bytes it stands for. */
static inline uint16_t bridge_block_count(uint8_t count) {
  if (count == 0) return BRIDGE_BLOCK_MAX;
  return count;
}
