// What the Windows serial interface said when a port last failed to open,
// for port_failure_reason (platform.h).
#pragma once

#include <cstdint>

// The port `name` ("\\.\COM5") did not open, with the system's error code.
void port_reason_open_failed(const char *name, uint32_t error);
// The last open succeeded: nothing to add after the link's message.
void port_reason_clear();
