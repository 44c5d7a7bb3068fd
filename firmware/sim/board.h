// An ATmega328P board running the bridge firmware in simavr. Its UART meets
// a serial adapter on the host's side, which honours the firmware's CTS pin
// unless told to ignore it, and may hand the board's bytes to the host in
// USB packets; its ISP lines drive the bench's AVR target (bench/target.h),
// whose time is the board's cycle count. A boot loader may sit in the boot
// section, as on an Uno. The caller sets the target up first.
#pragma once

#include <cstdint>

struct BoardConfig {
  const char *elf;     // the firmware
  uint32_t board_hz;   // the clock it was built for
  uint32_t host_baud;  // the adapter's line speed
  uint32_t cts_lag;    // bytes the adapter still starts after CTS went inactive
  uint8_t babble;      // another sender keeps the host's receive line busy
  uint8_t no_cts;      // the adapter never looks at CTS
  // Bytes to the host arrive in packets at multiples of this many
  // milliseconds of board time, as a USB serial chip's latency timer sends
  // them; 0: each as its stop bit is in.
  uint32_t usb_latency_ms;
  // Intel HEX of a boot loader for the boot section, or null. The boot
  // section's size is the smallest that holds it; the high fuse's BOOTRST
  // is programmed, so every reset starts it.
  const char *bootloader;
};

struct BoardStats {
  uint64_t host_bytes;      // bytes the adapter put on the line
  uint64_t lost_bytes;      // of these, bytes the board's UART dropped
  uint64_t late_bytes;      // bytes started while CTS was inactive
  uint64_t cts_stops;       // times CTS went inactive
  uint64_t answer_bytes;    // bytes the firmware sent
  uint64_t spi_bytes;       // bytes the SPI unit shifted
  uint64_t spi_collisions;  // SPDR written while a byte was still shifting
  uint64_t first_host_ns;   // the first host byte's start on the line
  uint64_t last_answer_ns;  // the last answer's arrival at the host
  uint64_t resets;          // external resets (the host opened the port)
  // Bytes that found the firmware's receive ring full, as its counter
  // serial_ring_dropped says; has_ring_counter 0: the firmware has none.
  uint64_t ring_dropped_bytes;
  uint8_t has_ring_counter;
  uint8_t reset_held;  // the board drives the target's RESET low now
};

// 0, or 1 with a reason (the firmware or boot loader cannot be read, or
// they overlap).
int board_start(const BoardConfig &config, char *reason, int reason_size);
void board_finish();

// The board's time: its cycle count at its clock.
uint64_t board_now_ns();
// Runs the firmware up to `ns`; 0, or 1 when the simulated CPU has stopped.
int board_run_until(uint64_t ns);
// Nothing queued or on the line either way, and the firmware asleep.
int board_idle();

// The adapter: bytes from the host wait in its buffer for the line.
uint32_t board_adapter_room();
void board_adapter_send(const uint8_t *data, uint32_t n);
void board_set_host_baud(uint32_t baud);
// Bytes that have reached the host by now.
uint32_t board_host_take(uint8_t *data, uint32_t capacity);

// An external reset, as DTR gives a stock board through its capacitor: the
// CPU starts again at the reset vector (the boot loader's, when there is
// one) with EXTRF in MCUSR; the pins let go. The line and the adapter go on.
void board_external_reset();

const BoardStats &board_stats();
// The line speed the firmware has set, 0 before it has.
uint32_t board_firmware_baud();
