// Port I/O at the legacy PC addresses. A parallel port the kernel knows is
// driven through ppdev (the lp group suffices); other legacy registers by
// ioperm and in/out where the process may. Anything else, the console's UART
// above all, behaves as an absent port: reads give 0xFF, writes vanish.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/linux_roots.h"
#include "platform/linux/port_reason.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace {

constexpr int MAX_BLOCKS = 8;
constexpr uint8_t ABSENT_READ = 0xFF;

enum BlockAccess : uint8_t { ACCESS_ABSENT, ACCESS_PPDEV, ACCESS_DIRECT };

struct OpenBlock {
  uint16_t base;
  uint16_t size;
  BlockAccess access;
  int fd;  // ACCESS_PPDEV: the claimed DEV/parportN
};

struct PortIoState {
  OpenBlock blocks[MAX_BLOCKS];
  int count;
};

PortIoState port_io = {};
DirectRequestWatch direct_request_watch = nullptr;

#if defined(__x86_64__) || defined(__i386__)
bool kernel_permit(uint16_t base, uint16_t count) { return ioperm(base, count, 1) == 0; }
uint8_t direct_in(uint16_t address) { return inb(address); }
void direct_out(uint16_t address, uint8_t value) { outb(value, address); }
#else
// No port I/O instructions on this processor: every register is absent.
bool kernel_permit(uint16_t, uint16_t) {
  errno = ENOSYS;
  return false;
}
uint8_t direct_in(uint16_t) { return ABSENT_READ; }
void direct_out(uint16_t, uint8_t) {}
#endif

// Only the port's own registers are asked for: the block right after a
// parallel port at 0x3BC is the VGA's.
bool direct_permit(uint16_t base, uint16_t count) {
  if (direct_request_watch != nullptr) {
    direct_request_watch(base, count);
    return false;
  }
  return platform_linux_direct_io_allowed() && kernel_permit(base, count);
}

int claim_parport(int number) {
  char path[600];
  snprintf(path, sizeof path, "%s/parport%d", platform_linux_dev_root(), number);
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  int forward = 0;
  if (ioctl(fd, PPCLAIM) != 0 || ioctl(fd, PPDATADIR, &forward) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

OpenBlock resolve(const PortPlan &plan) {
  OpenBlock block = {plan.base, plan.size, ACCESS_ABSENT, -1};
  switch (plan.route) {
    case ROUTE_NONE:
    case ROUTE_CONSOLE: break;
    case ROUTE_PPDEV:
      block.fd = claim_parport(plan.parport);
      if (block.fd >= 0) block.access = ACCESS_PPDEV;
      break;
    case ROUTE_DIRECT:
      // A made-up machine tree stands for a process without the right.
      errno = EPERM;
      if (direct_permit(plan.base, plan.size)) block.access = ACCESS_DIRECT;
      break;
  }
  port_reason_resolved(plan, block.access != ACCESS_ABSENT, errno);
  return block;
}

// The block an address belongs to, resolved on its first use.
// The bit delay is made of port reads, so a known block is found without
// looking at /proc or /sys again.
const OpenBlock *block_of(uint16_t address) {
  for (int i = 0; i < port_io.count; ++i) {
    const OpenBlock &block = port_io.blocks[i];
    if (address >= block.base && address - block.base < block.size) return &block;
  }
  const PortPlan plan = platform_linux_plan_port(address);
  if (plan.route == ROUTE_NONE) return nullptr;
  if (port_io.count >= MAX_BLOCKS) return nullptr;
  port_io.blocks[port_io.count] = resolve(plan);
  return &port_io.blocks[port_io.count++];
}

uint8_t ppdev_read(int fd, uint16_t offset) {
  unsigned char value = ABSENT_READ;
  switch (offset) {
    case 0: ioctl(fd, PPRDATA, &value); break;
    case 1: ioctl(fd, PPRSTATUS, &value); break;
    case 2: ioctl(fd, PPRCONTROL, &value); break;
    default: break;
  }
  return value;
}

void ppdev_write(int fd, uint16_t offset, uint8_t value) {
  unsigned char byte = value;
  if (offset == 0) ioctl(fd, PPWDATA, &byte);
  if (offset == 2) ioctl(fd, PPWCONTROL, &byte);
}

}  // namespace

// Linux needs no driver library: a port the process may not drive reads as
// absent, and the probes say so.
const char *port_io_fault() { return nullptr; }

uint8_t port_read(uint16_t address) {
  const OpenBlock *block = block_of(address);
  if (block == nullptr) return ABSENT_READ;
  switch (block->access) {
    case ACCESS_ABSENT: return ABSENT_READ;
    case ACCESS_PPDEV: return ppdev_read(block->fd, static_cast<uint16_t>(address - block->base));
    case ACCESS_DIRECT: return direct_in(address);
  }
  return ABSENT_READ;
}

void port_write(uint16_t address, uint8_t value) {
  const OpenBlock *block = block_of(address);
  if (block == nullptr) return;
  switch (block->access) {
    case ACCESS_ABSENT: return;
    case ACCESS_PPDEV:
      ppdev_write(block->fd, static_cast<uint16_t>(address - block->base), value);
      return;
    case ACCESS_DIRECT: direct_out(address, value); return;
  }
}

void platform_linux_watch_direct_requests(DirectRequestWatch watch) {
  direct_request_watch = watch;
  platform_linux_release_ports();
}

void platform_linux_release_ports() {
  for (int i = 0; i < port_io.count; ++i) {
    OpenBlock &block = port_io.blocks[i];
    if (block.access == ACCESS_PPDEV) {
      ioctl(block.fd, PPRELEASE);
      close(block.fd);
    }
  }
  port_io = PortIoState{};
}
