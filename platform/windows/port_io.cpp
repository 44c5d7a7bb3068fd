// Port I/O at the legacy PC addresses through the port-I/O driver library,
// DLPORTIO.DLL, loaded at the first use and called by ordinal: 4 reads a byte
// from a port, 10 writes one. Any library that exports those two ordinals
// serves. Without it every read gives 0xFF and writes vanish, as an absent
// port would, and port_io_fault says why.
#include <windows.h>

#include "platform/platform.h"

namespace {

constexpr const char *LIBRARY_NAME = "DLPORTIO.DLL";
constexpr WORD READ_ORDINAL = 4;
constexpr WORD WRITE_ORDINAL = 10;
constexpr uint8_t ABSENT_READ = 0xFF;
constexpr const char *missing_text = "DLPORTIO.DLL not found: direct port I/O is not available.\n";

// The library takes the port as a 32-bit number on every Windows.
using ReadPort = UCHAR(WINAPI *)(ULONG port);
using WritePort = void(WINAPI *)(ULONG port, UCHAR value);

enum LoadState : uint8_t { LOAD_NOT_TRIED, LOAD_READY, LOAD_MISSING };

struct PortLibrary {
  LoadState state;
  HMODULE module;
  ReadPort read;
  WritePort write;
};

PortLibrary port_library = {LOAD_NOT_TRIED, nullptr, nullptr, nullptr};

// Looked for beside the executable and in the system directory only, never
// in the working directory, where anyone could leave a library of that name.
HMODULE load_library() {
  return LoadLibraryExA(LIBRARY_NAME, nullptr,
                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// GetProcAddress hands back a generic function pointer; the ordinal's real
// type is the library's contract.
template <typename Function>
Function ordinal(HMODULE module, WORD number) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void *>(GetProcAddress(module, MAKEINTRESOURCEA(number))));
}

const PortLibrary &library() {
  if (port_library.state != LOAD_NOT_TRIED) return port_library;
  port_library.state = LOAD_MISSING;
  HMODULE module = load_library();
  if (module == nullptr) return port_library;
  ReadPort read = ordinal<ReadPort>(module, READ_ORDINAL);
  WritePort write = ordinal<WritePort>(module, WRITE_ORDINAL);
  // A library without both ordinals is not the driver library.
  if (read == nullptr || write == nullptr) {
    FreeLibrary(module);
    return port_library;
  }
  port_library = {LOAD_READY, module, read, write};
  return port_library;
}

}  // namespace

const char *port_io_fault() { return library().state == LOAD_READY ? nullptr : missing_text; }

uint8_t port_read(uint16_t address) {
  const PortLibrary &ports = library();
  if (ports.state != LOAD_READY) return ABSENT_READ;
  return ports.read(address);
}

void port_write(uint16_t address, uint8_t value) {
  const PortLibrary &ports = library();
  if (ports.state != LOAD_READY) return;
  ports.write(address, value);
}
