// A port-I/O library over a plain memory of ports: every port reads back
// what was last written to it, 0 before that. A parallel port's data
// register answers its probe; its status never shows a cable.
#include <windows.h>

#include <array>

namespace {
std::array<UCHAR, 0x10000> ports = {};
}

extern "C" UCHAR WINAPI read_port(ULONG port) { return ports[port & 0xFFFF]; }

extern "C" void WINAPI write_port(ULONG port, UCHAR value) { ports[port & 0xFFFF] = value; }
