// One round trip through the bridge over a real serial device, the same on
// every platform: the caller has the bridge emulator serving an erased
// ATmega328P on COM`com_number` and the link state reset; the link is
// closed again when this returns. GoogleTest checks.
#pragma once

#include <cstdint>

// The handshake and revision, Programming Enable, the signature (read at
// once and deferred), a block read of erased flash, a drain and the close.
void expect_bridge_round_trip(uint16_t com_number);
