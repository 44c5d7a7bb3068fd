#include "link/bridge.h"

#include <cstdio>
#include <cstring>

#include "link/line_driver.h"
#include "link/link_open.h"
#include "platform/platform.h"

BridgeState bridge_state;

namespace {

constexpr uint8_t hello_command[] = {0xFE, 0xFF, 0x01, 0xFF, 0x08};
constexpr uint8_t hello_answer[] = {0x01, 0x08};
constexpr uint8_t revision_command[] = {0xFF, BRIDGE_REVISION};
constexpr uint8_t drain_command[] = {0xFF, BRIDGE_DRAIN};
constexpr uint32_t PURGE_READ_SIZE = 6;
constexpr int DRAIN_READS = 50;
constexpr uint16_t START_WAIT_MS = 10;
constexpr const char *revision_advice = "*** Use SPI bridge R4+ for fast operation ***\n";

void write_out(const uint8_t *data, uint32_t n) {
  uint32_t done = 0;
  // A failed or short write shows as a missing answer at the next read.
  serial_write(link_state.serial_handle, data, n, &done);
}

// Reads and drops what the bridge left in the line before it was reset, in
// reads of six bytes until one comes back short. A device that keeps sending
// would never let that happen, so the purge also ends after a few thousand
// bytes or about a second.
void purge_stale_input() {
  const int64_t start = counter_read();
  const int64_t limit = counter_frequency() / 1000 * BRIDGE_PURGE_MAX_MS;
  uint8_t scratch[PURGE_READ_SIZE];
  uint32_t purged = 0;
  while (link_recv(scratch, PURGE_READ_SIZE)) {
    purged += PURGE_READ_SIZE;
    if (purged >= BRIDGE_PURGE_MAX_BYTES) return;
    if (counter_read() - start >= limit) return;
  }
}

int handshake(LinkSettings &settings, const char *device_name) {
  const uint8_t delay_byte = static_cast<uint8_t>(link_state.delay_loops & 0xFF);
  link_send(hello_command, sizeof hello_command);
  link_send(&delay_byte, 1);
  uint8_t answer[sizeof hello_answer] = {0, 0};
  if (link_recv(answer, sizeof answer) && memcmp(answer, hello_answer, sizeof answer) == 0) {
    return 0;
  }
  snprintf(link_state.link_message, sizeof link_state.link_message, "No SPI bridge on the %s.\n",
           device_name);
  settings.notice = link_state.link_message;
  return 1;
}

uint16_t query_revision() {
  uint8_t revision = 0xFF;
  link_send(revision_command, sizeof revision_command);
  if (!link_recv(&revision, 1) || revision == 0xFF) return 0;
  return revision;
}

}  // namespace

void link_send(const uint8_t *data, uint32_t len) {
  if (len == 0) {
    if (bridge_state.link_tx_count != 0) {
      write_out(bridge_state.link_tx_buffer, bridge_state.link_tx_count);
      bridge_state.link_tx_count = 0;
    }
    return;
  }
  for (uint32_t i = 0; i < len; ++i) {
    bridge_state.link_tx_buffer[bridge_state.link_tx_count++] = data[i];
    if (bridge_state.link_tx_count == LINK_TX_SIZE) {
      write_out(bridge_state.link_tx_buffer, LINK_TX_SIZE);
      bridge_state.link_tx_count = 0;
    }
  }
}

int link_recv(uint8_t *buf, uint32_t n) {
  link_send(nullptr, 0);
  uint32_t done = 0;
  serial_read(link_state.serial_handle, buf, n, &done);
  return done == n ? 1 : 0;
}

void link_drain() {
  if (link_state.active_adapter != ADAPTER_BRIDGE) return;
  link_send(drain_command, sizeof drain_command);
  // The bridge answers 0x00 once it has carried out everything before the
  // command; anything else before it is a late answer and is dropped.
  for (int i = 0; i < DRAIN_READS; ++i) {
    uint8_t answer = 0xFF;
    if (link_recv(&answer, 1) && answer == 0x00) return;
  }
}

void readback_collect(uint8_t *buf, uint32_t n) {
  if (link_state.active_adapter == ADAPTER_BRIDGE) {
    if (!link_recv(buf, n)) memset(buf, 0xFF, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) buf[i] = readback_get();
}

int bridge_start(LinkSettings &settings, const char *device_name) {
  // A DTR pulse restarts the bridge's firmware.
  serial_escape(link_state.serial_handle, ESCAPE_SETDTR);
  serial_escape(link_state.serial_handle, ESCAPE_CLRDTR);
  wait_ms(START_WAIT_MS);
  purge_stale_input();
  if (handshake(settings, device_name) != 0) return 1;
  bridge_state.bridge_revision = query_revision();
  if (bridge_state.bridge_revision < BRIDGE_BLOCK_REVISION) {
    snprintf(link_state.link_message, sizeof link_state.link_message, "%s", revision_advice);
    settings.notice = link_state.link_message;
  }
  link_state.active_adapter = ADAPTER_BRIDGE;
  return 0;
}

int bridge_blocks_ready() {
  return link_state.active_adapter == ADAPTER_BRIDGE &&
                 bridge_state.bridge_revision >= BRIDGE_BLOCK_REVISION
             ? 1
             : 0;
}

void bridge_block_header(uint8_t command, uint16_t address, uint8_t count) {
  const uint8_t header[] = {0xFF, command, static_cast<uint8_t>(address & 0xFF),
                            static_cast<uint8_t>(address >> 8), count};
  link_send(header, sizeof header);
}

void reset_bridge_state() { bridge_state = BridgeState{}; }
