// Why a serial port did not open, in the system's own words: "COM5: Access
// denied." when another program holds it, "COM5: File not found." when
// there is no such port.
#include "platform/windows/port_reason.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t NAME_SIZE = 32;
constexpr DWORD MESSAGE_SIZE = 200;
constexpr const char DEVICE_PREFIX[] = "\\\\.\\";

struct OpenFailure {
  bool failed;
  char name[NAME_SIZE];  // the port's short name, "COM5"
  DWORD error;
};

OpenFailure last_failure = {false, {0}, 0};

// The system's text for `error` without its line end; empty when it has none.
void system_message(DWORD error, char (&text)[MESSAGE_SIZE]) {
  text[0] = '\0';
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, MESSAGE_SIZE, nullptr);
  size_t length = n < MESSAGE_SIZE ? n : 0;
  while (length > 0 &&
         (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
    --length;
  }
  text[length] = '\0';
}

}  // namespace

void port_reason_open_failed(const char *name, uint32_t error) {
  const size_t prefix = sizeof DEVICE_PREFIX - 1;
  const char *short_name = std::strncmp(name, DEVICE_PREFIX, prefix) == 0 ? name + prefix : name;
  std::snprintf(last_failure.name, sizeof last_failure.name, "%s", short_name);
  last_failure.error = error;
  last_failure.failed = true;
}

void port_reason_clear() { last_failure.failed = false; }

int port_failure_reason(char *text, size_t size) {
  if (!last_failure.failed || size == 0) return 0;
  char message[MESSAGE_SIZE];
  system_message(last_failure.error, message);
  const int length = message[0] != '\0'
                         ? std::snprintf(text, size, "%s: %s", last_failure.name, message)
                         : std::snprintf(text, size, "%s: system error %lu", last_failure.name,
                                         static_cast<unsigned long>(last_failure.error));
  if (length < 0) return 0;
  // A text longer than the room is cut, still terminated.
  return static_cast<size_t>(length) < size ? length : static_cast<int>(size - 1);
}
