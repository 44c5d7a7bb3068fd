// What the platform layer found when a port did not open, kept for the one
// line port_failure_reason() prints after the link's own message: which
// device a COM or LPT number reached and what the system said about it.
//
// Lifecycle: platform state. platform_begin and platform_linux_set_roots
// forget both reports; serial_open and serial_set_line record the serial
// one, the first access to a register block the block one; the link layer
// reads them through port_failure_reason right after a failed open.
#pragma once

#include <cstddef>
#include <cstdint>

enum SerialCause : uint8_t {
  SERIAL_NOT_TRIED = 0,
  SERIAL_OPENED,        // the device opened; it did not answer
  SERIAL_UNASSIGNED,    // no COMn entry here and no device of the fixed rule
  SERIAL_NOT_A_DEVICE,  // a COMn entry here that leads to no character device
  SERIAL_MISSING,       // the device of the fixed rule does not exist
  SERIAL_NOT_TERMINAL,  // a device no terminal driver serves
  SERIAL_CONSOLE,       // the kernel's console
  SERIAL_OPEN_FAILED,   // open() failed, with its errno
};

enum BlockCause : uint8_t {
  BLOCK_NOT_TRIED = 0,
  BLOCK_REACHED,       // the registers can be driven
  BLOCK_CONSOLE,       // they belong to the kernel's console
  BLOCK_NO_RIGHT,      // ioperm refused, with its errno
  BLOCK_NO_PORT_IO,    // a processor without I/O instructions
  BLOCK_PPDEV_FAILED,  // DEV/parportN did not open or claim, with its errno
};

// serial_open of `name` ("\\.\COMn") that reached `path` (null: none).
void port_reason_serial(const char *name, const char *path, SerialCause cause, int error);
// serial_set_line of the opened device: its line speed, and whether the
// system could set it.
void port_reason_speed(uint32_t baud, bool known);
// The register block at `base` as the first access resolved it.
void port_reason_block(uint16_t base, BlockCause cause, int parport, int error);
// The same from the plan and its outcome: `reached` when the registers can
// be driven, else `error` is the errno of the open, claim or ioperm that
// failed (ENOSYS: no I/O instructions at all).
struct PortPlan;
void port_reason_resolved(const PortPlan &plan, bool reached, int error);
// Forgets both, at the start and end of a run.
void reset_port_reason();
