// The bench's USBasp through the platform's USB transport, as a host drives
// it: finding it among devices that share its ids, its SCK against the
// chip's clock, flash pages and EEPROM through its block requests, past
// 128 KiB with the long address, and what it costs on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/bench.h"
#include "bench/clock.h"
#include "bench/config.h"
#include "bench/target.h"
#include "bench/usbasp.h"
#include "platform/platform.h"
#include "tests/support/bench_config.h"
#include "tests/support/test_bytes.h"

namespace {

// Talks to the bench's simulated USBasp through USB control transfers and checks the chip behind
// it. The helpers build on one another: a config is made and started, open_usbasp finds the
// device, start_programming brings the chip into programming mode, and the block helpers then move
// memory in pieces, sending a long address before each. Results are read back over USB and, for
// flash, also compared with the chip's own array. The device, chip and clock are shared state, so
// loops over cases reset the bench after each one.
constexpr uint32_t TIMEOUT_MS = 5000;
constexpr uint8_t SCK_375_KHZ = 10;
constexpr uint8_t SCK_187_KHZ = 9;

// No port name is given: the programmer is found by its USB ids and product string.
BenchConfig usbasp_bench(const char *target, uint32_t clock_hz) {
  BenchConfig config = bench_config_for(CABLE_USBASP, nullptr, target);
  config.target_clock_hz = clock_hz;
  return config;
}

// Sets the count and the names together, in the order the devices appear on the bus. The list must
// fit usb_products, and a name too long for its slot is cut.
void set_devices(BenchConfig &config, const std::vector<const char *> &products) {
  config.usb_device_count = static_cast<uint8_t>(products.size());
  for (size_t i = 0; i < products.size(); ++i)
    snprintf(config.usb_products[i], sizeof config.usb_products[i], "%s", products[i]);
}

// `number` counts from 1 among the devices that match, not among all of them: with "Other" ahead
// of it, the USBasp is still number 1.
UsbHandle open_usbasp(uint32_t number = 1) {
  return usb_device_open(UsbMatch{USBASP_VENDOR_ID, USBASP_PRODUCT_ID, "USBasp", number});
}

int in(UsbHandle h, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
       uint16_t length) {
  return usb_control_in(h, request, value, index, data, length, TIMEOUT_MS);
}

// Set SCK, connect, enable programming, as hosts do; the enable's answer.
int start_programming(UsbHandle h, uint8_t sck) {
  uint8_t answer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  in(h, USBASP_SET_SCK, sck, 0, answer, 4);
  in(h, USBASP_CONNECT, 0, 0, answer, 4);
  // Refilled because the two requests before may have written here; a 0 afterwards can only come
  // from the enable request. The result is 0 for success, 1 when the chip does not answer, and -1
  // when the reply is not one byte long.
  answer[0] = 0xEE;
  if (in(h, USBASP_ENABLE_PROGRAMMING, 0, 0, answer, 1) != 1) return -1;
  return answer[0];
}

// One 4-byte instruction; the last byte shifted back.
uint8_t transmit(UsbHandle h, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  uint8_t answer[4] = {};
  // The bytes travel low half first in the two 16-bit fields: AC 80 00 00 goes out as value 0x80AC
  // and index 0.
  EXPECT_EQ(in(h, USBASP_TRANSMIT, static_cast<uint16_t>(b1 << 8 | b0),
               static_cast<uint16_t>(b3 << 8 | b2), answer, 4),
            4);
  // AVR read instructions return their data while the fourth byte is shifted.
  return answer[3];
}

// Block requests have only 16 bits for an address, so the full one goes ahead of them, split in
// two: 0x1FF00 is sent as value 0xFF00 and index 1.
void set_long_address(UsbHandle h, uint32_t address) {
  uint8_t answer[4] = {};
  in(h, USBASP_SET_LONG_ADDRESS, static_cast<uint16_t>(address),
     static_cast<uint16_t>(address >> 16), answer, 4);
}

// Writes `data` from `start` in blocks of 200 bytes, each after a long
// address, as the hosts do.
void write_flash(UsbHandle h, uint32_t start, const std::vector<uint8_t> &data,
                 uint16_t page_size) {
  for (size_t done = 0; done < data.size(); done += USBASP_MAX_BLOCK) {
    // The last block takes what is left: 300 bytes go as 200 and 100.
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(USBASP_MAX_BLOCK, data.size() - done));
    uint32_t address = start + static_cast<uint32_t>(done);
    set_long_address(h, address);
    // A write that fits in one block carries both flags. The last flag matters when data stops
    // inside a page: 1000 bytes fill seven pages of 128 and leave 104 bytes in an eighth.
    uint8_t flags = done == 0 ? USBASP_BLOCK_FIRST : 0;
    if (done + n == data.size()) flags |= USBASP_BLOCK_LAST;
    // The low byte holds the page size's low 8 bits; the high byte has the flags in its lower half
    // and the size's upper bits in its upper half. 128 gives 0x0080 and 256 gives 0x1000, before
    // the flags are added. A size of 0 means a chip without pages.
    uint16_t index =
        static_cast<uint16_t>((page_size & 0xFF) | (flags | (page_size >> 8) << 4) << 8);
    ASSERT_EQ(usb_control_out(h, USBASP_WRITE_FLASH, static_cast<uint16_t>(address), index,
                              data.data() + done, n, TIMEOUT_MS),
              n);
  }
}

// `request` selects flash or EEPROM; the steps are the same for both.
std::vector<uint8_t> read_memory(UsbHandle h, uint8_t request, uint32_t start, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t done = 0; done < size; done += USBASP_MAX_BLOCK) {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(USBASP_MAX_BLOCK, size - done));
    uint32_t address = start + static_cast<uint32_t>(done);
    set_long_address(h, address);
    EXPECT_EQ(in(h, request, static_cast<uint16_t>(address), 0, out.data() + done, n), n);
  }
  return out;
}

class UsbaspTest : public ::testing::Test {
 protected:
  void TearDown() override { bench_reset(); }
};

TEST_F(UsbaspTest, FoundByItsProductStringAmongDevicesThatShareItsIds) {
  struct Case {
    std::vector<const char *> products;
    uint32_t number;
    BenchUsbAccess access;
    bool opens;
    bool chip;  // the signature answers
  };
  // clang-format off
  const Case cases[] = {
      {{"USBasp"},                 1, USB_ACCESS_OK,     true,  true},
      {{"USBasp"},                 2, USB_ACCESS_OK,     false, false},
      {{"Other", "USBasp"},        1, USB_ACCESS_OK,     true,  true},
      {{"Other"},                  1, USB_ACCESS_OK,     false, false},
      {{"USBasp", "USBasp"},       2, USB_ACCESS_OK,     true,  false},  // the chip is on the first
      {{"USBasp"},                 1, USB_ACCESS_DENIED, false, false},
      {{"USBasp"},                 1, USB_ACCESS_BUSY,   false, false},
  };
  // clang-format on
  for (const Case &c : cases) {
    BenchConfig config = usbasp_bench("mega328P", 16000000);
    set_devices(config, c.products);
    config.usb_access = c.access;
    ASSERT_EQ(bench_start(config), 0);
    UsbHandle h = open_usbasp(c.number);
    ASSERT_EQ(h != INVALID_USB_HANDLE, c.opens) << c.products.size() << " devices, #" << c.number;
    if (h != INVALID_USB_HANDLE) {
      // Opened again while the first handle is still held, so it must be refused.
      EXPECT_EQ(open_usbasp(c.number), INVALID_USB_HANDLE) << "one program at a time";
      EXPECT_EQ(start_programming(h, SCK_375_KHZ), c.chip ? 0 : 1);
      // 30 00 00 00 reads the first signature byte, 1E on this chip. With no chip on the
      // programmer the line reads as ones, FF.
      EXPECT_EQ(transmit(h, 0x30, 0, 0, 0), c.chip ? 0x1E : 0xFF);
      EXPECT_NE(usb_device_close(h), 0);
      EXPECT_EQ(usb_device_close(h), 0) << "a closed handle is gone";
    }
    bench_reset();
  }
}

TEST_F(UsbaspTest, SckMustSuitTheChipsClockAndOldFirmwareKeepsItsOwn) {
  struct Case {
    uint32_t clock_hz;
    uint8_t old_firmware;
    uint8_t sck;
    // 0 means the request returned no data, as with old firmware, which then keeps 375 kHz
    // whatever was asked. At 1 MHz two chip clocks last 2 us: half a period is 1.33 us at 375 kHz,
    // too short, but 2.67 us at 187.5 kHz.
    int set_sck_length;  // what the set-SCK request answers
    int enable;
  };
  // clang-format off
  const Case cases[] = {
      {16000000, 0, SCK_375_KHZ, 1, 0},
      {1000000,  0, SCK_375_KHZ, 1, 1},  // 1.33 us phases: shorter than two of its clocks
      {1000000,  0, SCK_187_KHZ, 1, 0},
      {1000000,  0, 5,           1, 0},  // 8 kHz
      {1000000,  1, SCK_187_KHZ, 0, 1},  // old firmware stays at 375 kHz
      {16000000, 1, SCK_187_KHZ, 0, 0},
  };
  // clang-format on
  for (const Case &c : cases) {
    BenchConfig config = usbasp_bench("mega328P", c.clock_hz);
    config.usbasp_old_firmware = c.old_firmware;
    ASSERT_EQ(bench_start(config), 0);
    UsbHandle h = open_usbasp();
    ASSERT_NE(h, INVALID_USB_HANDLE);
    uint8_t answer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(in(h, USBASP_SET_SCK, c.sck, 0, answer, 4), c.set_sck_length);
    if (c.set_sck_length > 0) {
      EXPECT_EQ(answer[0], 0);
    }
    in(h, USBASP_CONNECT, 0, 0, answer, 4);
    EXPECT_EQ(in(h, USBASP_ENABLE_PROGRAMMING, 0, 0, answer, 1), 1);
    EXPECT_EQ(answer[0], c.enable) << c.clock_hz << " Hz, SCK index " << int{c.sck};
    EXPECT_EQ(in(h, USBASP_CAPABILITIES, 0, 0, answer, 4), c.old_firmware ? 0 : 4);
    usb_device_close(h);
    bench_reset();
  }
}

TEST_F(UsbaspTest, FlashAndEepromThroughTheBlockRequests) {
  struct Case {
    const char *target;
    // The start also seeds the test data. From 0x1FF00 the second block covers 0x1FFC8 to 0x2008F,
    // so the 128 KiB line is crossed inside a block and not between two.
    uint32_t start;  // where the flash write begins
    size_t size;
    uint16_t page_size;
  };
  // clang-format off
  const Case cases[] = {
      {"mega328P", 0,       1000, 128},  // blocks that end mid-page
      {"mega2560", 0x1FF00, 1000, 256},  // across 128 KiB: the extended address byte
      {"90S2313",  0x100,   300,  0},    // byte by byte, polled
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(bench_start(usbasp_bench(c.target, 16000000)), 0);
    UsbHandle h = open_usbasp();
    ASSERT_NE(h, INVALID_USB_HANDLE);
    ASSERT_EQ(start_programming(h, SCK_375_KHZ), 0);
    transmit(h, 0xAC, 0x80, 0x00, 0x00);  // chip erase
    // Moves virtual time 60 ms on, to let the erase finish without any real waiting. Programming
    // mode is then entered afresh before the write.
    bench_clock.now_ns += 60000000;
    ASSERT_EQ(start_programming(h, SCK_375_KHZ), 0);
    const std::vector<uint8_t> data = congruential_bytes(c.size, c.start);
    write_flash(h, c.start, data, c.page_size);
    EXPECT_EQ(read_memory(h, USBASP_READ_FLASH, c.start, c.size), data);
    uint32_t size = 0;
    // Looks at the chip's array directly, since an address mistake made alike in writing and
    // reading would cancel out in the check above.
    const uint8_t *flash = target_flash(&size);
    ASSERT_GE(size, c.start + c.size);
    EXPECT_EQ(std::vector<uint8_t>(flash + c.start, flash + c.start + c.size), data);
    if (c.start > 0) {
      EXPECT_EQ(flash[c.start - 1], 0xFF) << "nothing before the start";
    }
    // This reads one byte past the data, so a new case must end before the last byte of flash.
    EXPECT_EQ(flash[c.start + c.size], 0xFF) << "nothing after the end";

    const std::vector<uint8_t> bytes = congruential_bytes(40, 7);
    // The last long address sent belongs to the final flash block, so the EEPROM needs its own.
    set_long_address(h, 10);
    ASSERT_EQ(usb_control_out(h, USBASP_WRITE_EEPROM, 10, 0, bytes.data(), 40, TIMEOUT_MS), 40);
    EXPECT_EQ(read_memory(h, USBASP_READ_EEPROM, 10, 40), bytes);
    usb_device_close(h);
    bench_reset();
  }
}

TEST_F(UsbaspTest, ThirtyTwoKibWriteAndVerifyTakeWhatUsersReport) {
  ASSERT_EQ(bench_start(usbasp_bench("mega328P", 16000000)), 0);
  UsbHandle h = open_usbasp();
  ASSERT_NE(h, INVALID_USB_HANDLE);
  ASSERT_EQ(start_programming(h, SCK_375_KHZ), 0);
  const std::vector<uint8_t> data = congruential_bytes(32768, 1);
  // Taken after programming is enabled, so the time covers only the 164 blocks written and the 164
  // read back.
  const uint64_t start = bench_clock.now_ns;
  write_flash(h, 0, data, 128);
  EXPECT_EQ(read_memory(h, USBASP_READ_FLASH, 0, data.size()), data);
  const double seconds = static_cast<double>(bench_clock.now_ns - start) / 1e9;
  // These are virtual seconds, the same on a fast or slow host. Both bounds count: a bench that
  // charged too little time would fail as well.
  EXPECT_GT(seconds, 9.0);
  EXPECT_LT(seconds, 15.0);
}

TEST_F(UsbaspTest, AnotherDeviceWithTheIdsStallsAndUnknownRequestsAnswerNothing) {
  BenchConfig config = usbasp_bench("mega328P", 16000000);
  set_devices(config, {"Other", "USBasp"});
  ASSERT_EQ(bench_start(config), 0);
  uint8_t answer[4] = {};
  // This call goes below the open and close layer and picks the device by its place in the list,
  // counted from 0. A stall is -1, distinct from the 0 of a request that is accepted but returns
  // no data.
  EXPECT_EQ(usbasp_control(0, true, USBASP_CONNECT, 0, 0, answer, 4), -1);
  EXPECT_EQ(usbasp_control(1, true, 0x55, 0, 0, answer, 4), 0);
  EXPECT_EQ(usbasp_control(1, false, USBASP_CONNECT, 0, 0, answer, 4), 0);
}

}  // namespace
