// The bridge's block commands: whether the open link has them, and their
// header. They sit apart from the byte stream (bridge.cpp) so that the
// instruction layer's tests run them over their recording link_send.
#include "link/bridge.h"
#include "link/link_open.h"

int bridge_blocks_ready() {
  return link_state.active_adapter == ADAPTER_BRIDGE &&
                 bridge_state.bridge_revision >= BRIDGE_BLOCK_REVISION
             ? 1
             : 0;
}

void bridge_block_header(uint8_t command, uint16_t address, uint8_t count) {
  const uint8_t header[] = {BRIDGE_ESCAPE, command, static_cast<uint8_t>(address & 0xFF),
                            static_cast<uint8_t>(address >> 8), count};
  link_send(header, sizeof header);
}
