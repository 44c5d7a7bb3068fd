// Whole instructions out through spi_put, for the link tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "link/line_driver.h"

inline void spi_put_all(std::initializer_list<uint8_t> bytes) {
  for (uint8_t byte : bytes) spi_put(byte);
}
