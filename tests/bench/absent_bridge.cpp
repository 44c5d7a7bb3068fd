// Stands in for the SPI bridge's firmware until bench/ has its own: a COM
// device on which nothing answers. Built only while bench/bridge*.cpp is absent.
#include "bench/bridge.h"

void bridge_setup(const BenchConfig &) {}
void bridge_line_settings(uint32_t, int) {}
void bridge_dtr(uint8_t) {}
uint32_t bridge_host_write(const uint8_t *, uint32_t n, uint32_t) { return n; }
uint32_t bridge_host_read(uint8_t *, uint32_t, uint32_t) { return 0; }
