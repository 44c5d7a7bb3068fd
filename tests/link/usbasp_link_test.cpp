// The USBasp's SCK from the bit delay of -D, as the README's table gives it.
#include <gtest/gtest.h>

#include "link/usbasp.h"

namespace {

TEST(UsbaspLink, TheBitDelayPicksTheSckOfTheReadmesTable) {
  constexpr uint32_t CAN_3MHZ = 1u << 24;
  struct Case {
    uint16_t delay;
    uint32_t capabilities;
    uint32_t sck_hz;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, 1500000}, {0, CAN_3MHZ, 3000000}, {1, CAN_3MHZ, 1500000}, {2, 0, 750000},
      {3, 0, 375000},  {4, 0, 187500},  {5, 0, 93750}, {6, 0, 32000}, {7, 0, 16000},
      {8, 0, 8000},    {9, 0, 4000},    {10, 0, 2000}, {11, 0, 1000}, {12, 0, 500},
      {13, 0, 500},    {65535, 0, 500},
  };
  // clang-format on
  for (const Case &c : cases) {
    EXPECT_EQ(usbasp_sck_hz(usbasp_sck_for_delay(c.delay, c.capabilities)), c.sck_hz)
        << "-D" << c.delay;
  }
  EXPECT_EQ(usbasp_sck_for_delay(8, 0), USBASP_SCK_8KHZ) << "where stepping down stops";
}

}  // namespace
