// Stands in for the bridge firmware's tests on a machine that lacks the AVR
// toolchain or simavr: the build left the firmware and its simulated board
// out, and this test skips, naming the Debian packages that bring them in.
#include <gtest/gtest.h>

#include <string>

TEST(BridgeFirmware, NeedsTheAvrToolchainAndSimavr) {
  const std::string missing = QOVIK_FIRMWARE_MISSING;
  GTEST_SKIP() << "needs the AVR toolchain and simavr (Debian packages " << missing
               << "), which are not installed; install them and configure the build again";
}
