// The workbench as qovik-bench.ini describes it.
#pragma once

#include <cstdint>
#include <cstdio>

enum BenchCable : uint8_t {
  CABLE_COM,     // the tool's own adapter on a COM port
  CABLE_BRIDGE,  // the SPI bridge
  CABLE_LPT,     // the tool's own adapter on a parallel port
  CABLE_STK200,
  CABLE_XILINX,
  CABLE_LATTICE,
  CABLE_BYTEBLASTER,
  CABLE_USBASP,      // a USBasp on the USB
  CABLE_ARDUINOISP,  // an Arduino board running the ArduinoISP sketch
  CABLE_BOOTLOADER,  // an Arduino board's own boot loader, programming its own chip
  CABLE_NONE,
};

// The boot loader an Arduino board runs after a reset.
enum BenchBootLoader : uint8_t { BOOT_OPTIBOOT, BOOT_ATMEGABOOT, BOOT_NONE };

enum BenchStuck : uint8_t { STUCK_NONE, STUCK_FLASH, STUCK_EEPROM };

constexpr int BENCH_PATH_SIZE = 256;
constexpr int BENCH_COM_PORTS = 256;     // COM1..COM255
constexpr int BENCH_LPT_PORTS = 3;       // LPT1..LPT3
constexpr int BENCH_USB_DEVICES = 8;     // devices with the USBasp's ids on the bus
constexpr int BENCH_USB_NAME_SIZE = 32;  // a product string, terminator included

// What the system answers to an open of a USB device.
enum BenchUsbAccess : uint8_t { USB_ACCESS_OK, USB_ACCESS_DENIED, USB_ACCESS_BUSY };

struct BenchConfig {
  uint8_t com_present[BENCH_COM_PORTS + 1];  // index = COM number
  uint8_t lpt_present[BENCH_LPT_PORTS + 1];  // index = LPT number
  BenchCable cable;
  char cable_port_class;  // 'C' or 'L'
  uint16_t cable_port_number;
  int16_t bridge_revision;  // -1: does not answer the query
  uint32_t bridge_baud;
  uint32_t stale;
  char target[24];  // catalogue name without "AT"; empty: no chip
  uint8_t has_signature;
  uint8_t signature[3];
  uint8_t power_on;
  uint32_t target_clock_hz;
  char flash_file[BENCH_PATH_SIZE];  // empty: erased
  char eeprom_file[BENCH_PATH_SIZE];
  uint8_t has_fuses;
  uint8_t fuses[4];           // low, high, extended, lock
  uint8_t calibration_count;  // 0: the chip's factory values
  uint8_t calibration[4];
  uint8_t save;
  char state_file[BENCH_PATH_SIZE];    // the whole chip between runs; empty: none
  char devices_file[BENCH_PATH_SIZE];  // a device file whose parts the bench adds; empty: none
  char report_file[BENCH_PATH_SIZE];
  char trace_file[BENCH_PATH_SIZE];
  uint64_t counter_hz;  // 0: the PC has no high-resolution counter
  uint32_t sync_after;
  BenchStuck stuck;
  uint32_t stuck_address;
  int64_t unplug_after;  // -1: never
  double miso_noise;     // probability per bit, 0: none
  uint64_t miso_noise_seed;
  uint8_t uart_needs_open;   // 1: COM1..4 answer their registers only while their device is open
  uint8_t usb_device_count;  // with cable = usbasp: the devices of usb_products
  char usb_products[BENCH_USB_DEVICES][BENCH_USB_NAME_SIZE];  // in bus order
  uint8_t usbasp_old_firmware;  // 1: no set SCK, long address or capabilities requests
  BenchUsbAccess usb_access;
  BenchBootLoader boot_loader;  // on an Arduino board's cable
  uint32_t boot_baud;           // the boot loader's line speed; 0: its own
  uint32_t sketch_baud;         // the ArduinoISP sketch's line speed
  uint8_t external_clock;  // 1: a clock is fed to XTAL1, so a chip set to an external clock runs
};

extern BenchConfig bench_config;

// The default workbench.
void bench_config_defaults(BenchConfig &config);
// Reads the bench file; 0, or prints "qovik-bench.ini (LINE) : REASON" and
// returns 7. A missing file leaves the defaults.
int bench_config_load(const char *path, BenchConfig &config);
// bench_config_load on an open stream, which the caller closes.
int bench_config_read(FILE *file, BenchConfig &config);

// 1 when the last load or read took a bench file, 0 when there was none.
int bench_config_file_read();
// The line of the last bench file on which `key` was set; 0 when it was not
// (or the record was not read from a file).
uint32_t bench_config_line(const char *key);
// Prints "qovik-bench.ini (LINE) : REASON" to standard error; returns 7.
int bench_config_error(uint32_t line, const char *reason);
// Forgets the key lines of the last bench file read.
void reset_bench_config();
