// The USBasp on the bench's USB: a low-speed V-USB programmer that answers
// vendor control requests and drives the target's lines with its own
// firmware. The bench's USB transport (bench/usb.cpp) and the fake libusb
// (bench/fake_libusb/) both reach it here.
//
// Lifecycle: bench state. usbasp_setup() after target_setup() puts the
// devices of the bench file on the bus; every request runs the firmware on
// the virtual clock; reset_usbasp() (through bench_reset) forgets them.
#pragma once

#include <cstdint>

#include "bench/config.h"

constexpr uint16_t USBASP_VENDOR_ID = 0x16C0;
constexpr uint16_t USBASP_PRODUCT_ID = 0x05DC;
constexpr const char *USBASP_MANUFACTURER = "www.fischl.de";
constexpr const char *USBASP_PRODUCT = "USBasp";

// The firmware's requests (bRequest).
enum UsbaspRequest : uint8_t {
  USBASP_CONNECT = 1,
  USBASP_DISCONNECT = 2,
  USBASP_TRANSMIT = 3,
  USBASP_READ_FLASH = 4,
  USBASP_ENABLE_PROGRAMMING = 5,
  USBASP_WRITE_FLASH = 6,
  USBASP_READ_EEPROM = 7,
  USBASP_WRITE_EEPROM = 8,
  USBASP_SET_LONG_ADDRESS = 9,
  USBASP_SET_SCK = 10,
  USBASP_CAPABILITIES = 127,
};

// Block flags of the write flash request (c3, bits 0..3).
constexpr uint8_t USBASP_BLOCK_FIRST = 0x01;
constexpr uint8_t USBASP_BLOCK_LAST = 0x02;
// The largest data stage the firmware takes or gives.
constexpr uint16_t USBASP_MAX_BLOCK = 200;

// Devices on the bus with the USBasp's ids, in bus order (with the ids
// alone, other V-USB devices among them).
uint32_t usb_bench_device_count();
// Its product and manufacturer strings; null past the last device.
const char *usb_bench_product(uint32_t device);
const char *usb_bench_manufacturer(uint32_t device);
// What opening it answers.
BenchUsbAccess usb_bench_open_result();

// One vendor control request to `device` (bRequest, wValue, wIndex, its
// data stage). Returns the bytes answered (IN) or taken (OUT), -1 when the
// device stalls the request. Advances the virtual clock by what the
// transfer and the firmware's work cost.
int usbasp_control(uint32_t device, bool in, uint8_t request, uint16_t value, uint16_t index,
                   uint8_t *data, uint16_t length);

void usbasp_setup(const BenchConfig &config);
void reset_usbasp();
// Closes every handle of the bench's own USB transport (bench/usb.cpp).
void reset_bench_usb();
