#include "tests/link/bridge_round_trip.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "link/link_settings.h"
#include "tests/link/spi_bytes.h"

void expect_bridge_round_trip(uint16_t com_number) {
  LinkSettings settings = {LINK_BRIDGE, com_number, 115200, 3};
  LinkMessages messages{};
  ASSERT_EQ(open_link(settings, messages), 0) << (messages.notice ? messages.notice : "");
  EXPECT_EQ(messages.notice, nullptr);
  EXPECT_EQ(link_state.active_adapter, ADAPTER_BRIDGE);
  EXPECT_EQ(bridge_state.bridge_revision, 4);

  // Programming Enable: the third byte echoes 0x53.
  link_reset_pulse();
  spi_put(0xAC);
  spi_put(0x53);
  EXPECT_EQ(spi_get(0), 0x53);
  spi_get(0);
  // The signature, first immediately, then two deferred reads collected at once.
  spi_put_all({0x30, 0x00, 0x00});
  EXPECT_EQ(spi_get(0), 0x1E);
  for (uint8_t index : std::initializer_list<uint8_t>{1, 2}) {
    spi_put_all({0x30, 0x00, index});
    spi_get(1);
  }
  uint8_t rest[2] = {};
  readback_collect(rest, 2);
  EXPECT_EQ(rest[0], 0x95);
  EXPECT_EQ(rest[1], 0x0F);
  // A block read of 16 bytes of an erased flash.
  ASSERT_NE(link_adapter().read_block, nullptr);
  uint8_t block[16] = {};
  link_adapter().read_block(BlockRead{BLOCK_FLASH, 0, 16, {}, 0}, BlockRead{}, block);
  for (uint8_t byte : block) EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(link_flush(), 0);

  close_link();
  EXPECT_EQ(link_state.serial_handle, INVALID_PLATFORM_HANDLE);
}
