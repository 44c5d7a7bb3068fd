// The parts of the system's services for tests that read the same on every
// system; the rest is in posix/ or windows/system.cpp.
#include "tests/support/system.h"

#include <cstdlib>

bool read_environment(const char *name, std::string &value) {
  const char *text = std::getenv(name);
  value = text != nullptr ? text : "";
  return text != nullptr;
}

std::string get_environment(const char *name) {
  std::string value;
  read_environment(name, value);
  return value;
}
