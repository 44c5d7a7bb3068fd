// Outcome of every operation, and the process exit code.
//
// Results across isp/, as across link/: a call that can fail returns 0 when
// it did its work and non-zero when it did not. The operations
// (operations.h, programming.h) and the checks they share return one of
// these codes, having printed why; the instruction layer (isp.h) returns 1,
// or RC_DEVICE_ERROR from the chip erase. A question answers true for yes.
#pragma once

enum ResultCode : int {
  RC_OK = 0,
  RC_FAILED = 1,
  RC_FILE_ERROR = 2,
  RC_LINK_ERROR = 3,
  RC_DEVICE_ERROR = 4,
  RC_SYNTAX_ERROR = 5,
  // The run was interrupted (SIGINT, SIGTERM, Ctrl-C, Ctrl-Break) and
  // stopped, the target let go: 128 + SIGINT's number, as shells report it.
  RC_INTERRUPTED = 130,
};
