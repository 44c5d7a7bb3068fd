// The identified target: the catalogue row its signature named (or the row
// -T forced) and the signature it answered.
//
// Lifecycle: empty at program start and after reset_identification;
// identify_target (isp/operations.h) fills it once per run, and every
// operation after it reads the chip's row from here. The run's end
// (cli/run_driver.h) forgets the row with forget_identified_chip; the
// signature stays until reset_identification.
#pragma once

#include <array>
#include <cstdint>

#include "chips/chip_table.h"

struct IdentifiedTarget {
  const ChipSpec *chip;              // null until identification in this run
  std::array<uint8_t, 3> signature;  // as the target answered it
};

extern IdentifiedTarget identified_target;

void forget_identified_chip();
// Start values, for tests that run several sessions in one process.
void reset_identification();
