// How the Linux platform layer finds the machine's ports, and the rules it
// keeps: which device a COM number opens, which parallel port serves a
// legacy LPT address, and which devices belong to the kernel's console and
// are never opened or driven.
#pragma once

#include <cstddef>
#include <cstdint>

// The trees the machine is described by: "/proc", "/sys" and "/dev" unless a
// test points them at directories of its own (null keeps a root as it is).
// Pointing them elsewhere also turns direct port I/O off for the rest of the
// process: a made-up tree describes no real port, so nothing is driven.
void platform_linux_set_roots(const char *proc, const char *sys, const char *dev);

// Forgets every port and console found so far and releases the parallel
// ports claimed; the next access looks again. Called at the end of a run.
void platform_linux_release_ports();

// The parport number whose base address is `base`
// (PROC/sys/dev/parport/parportN/base-addr), or -1.
int platform_linux_find_parport(uint16_t base);

// The device that a "\\.\COMn" name reaches, into `path`: a link or device
// named COMn in the working directory when there is one, else
//   COM1..COM4   DEV/ttyS0..ttyS3    (the legacy UARTs)
//   COM5..COM20  DEV/ttyUSB0..ttyUSB15
//   COM21..COM36 DEV/ttyACM0..ttyACM15
// Returns 0, or 1 when the name is not a COM name or no device is assigned
// (higher numbers, or a COMn entry that leads to no character device).
int platform_linux_com_path(const char *name, char *path, size_t size);

// 1 when `path` leads to a character device that a terminal driver of
// PROC/tty/drivers serves. Decided before anything is opened: opening some
// other devices has effects of its own (a watchdog starts counting).
int platform_linux_is_tty_device(const char *path);

// 1 when `path` leads to a terminal the kernel uses as its console (by
// PROC/consoles and SYS/class/tty/console/active), to a virtual console,
// or to /dev/tty or /dev/console themselves.
int platform_linux_is_console_device(const char *path);

// 1 when the I/O address lies in the registers of a UART that the kernel
// uses as its console (SYS/class/tty/NAME/port, else the legacy address of
// ttyS0..ttyS3).
int platform_linux_is_console_port(uint16_t address);

// How an I/O address would be reached, without touching it.
enum PortRoute : uint8_t {
  ROUTE_NONE = 0,     // not a legacy COM or LPT register: reads 0xFF
  ROUTE_CONSOLE = 1,  // the console's UART (or parallel port): reads 0xFF
  ROUTE_PPDEV = 2,    // a parallel port of the kernel's, through DEV/parportN
  ROUTE_DIRECT = 3,   // ioperm and in/out, where the process may
};

struct PortPlan {
  PortRoute route;
  uint16_t base;  // base address of the COM or LPT register block
  uint16_t size;  // its number of registers
  int parport;    // ROUTE_PPDEV: the parport number
};

PortPlan platform_linux_plan_port(uint16_t address);

// For tests: `watch` is told, in place of asking the kernel (ioperm), of each
// register block that would be driven by in/out: its base and its number of
// registers. It is told so on made-up trees too; while it is set no block is
// ever granted, so nothing is driven. Null puts the kernel's ioperm back.
using DirectRequestWatch = void (*)(uint16_t base, uint16_t count);
void platform_linux_watch_direct_requests(DirectRequestWatch watch);

// ---- for the platform layer's own files ----

// DEV, where serial and parallel devices are looked for.
const char *platform_linux_dev_root();
// 0 once platform_linux_set_roots has been called.
int platform_linux_direct_io_allowed();
