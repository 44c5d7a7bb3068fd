#include "platform/platform.h"

int port_failure_reason(char *text, size_t size) {
  if (size > 0) text[0] = '\0';
  return 0;
}
