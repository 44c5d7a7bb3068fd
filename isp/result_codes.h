// Outcome of every operation, and the process exit code.
#pragma once

enum ResultCode : int {
  RC_OK = 0,
  RC_FAILED = 1,
  RC_FILE_ERROR = 2,
  RC_LINK_ERROR = 3,
  RC_DEVICE_ERROR = 4,
  RC_SYNTAX_ERROR = 5,
};
