// Identification and the operations that do not write memory contents.
//
// Lifecycle: the run's options are set (isp/run_options.h) before the first
// call. Every operation on the target starts with identify_target, which
// opens the link and identifies the chip at the first call of a run and
// returns at once afterwards; run_clock_test opens the link itself. The run
// driver closes the link at the end (close_link) and forgets the chip;
// the identified target is isp/target.h's record. The confirm_ checks need
// an identified chip. Every call returns a ResultCode (isp/result_codes.h),
// its messages printed.
#pragma once

#include <array>
#include <cstdint>

#include "isp/run_options.h"

// RC_OK once a row was looked up (any row, the Locked and the terminator
// row too); RC_LINK_ERROR, or RC_DEVICE_ERROR when the target did not enter
// programming mode or gave no steady signature.
int identify_target();
int run_erase();
int run_clock_test();
int run_read(ReadTarget target);

// After a memory has been written or read: 0 when the target still answers
// with the signature read at identification. A pulled cable or a dead target
// reads all 1s (or all 0s), which can make a read-back look right; this tells
// such a run from a good one. Otherwise prints "Device connection failed.\n"
// and returns RC_DEVICE_ERROR.
int confirm_target();
// After a lock write that sets lock mode 3: as confirm_target, but the
// 00 01 02 that the old parts answer in that mode confirms it too.
int confirm_locked_target();

// Before a read-out or a verification: 0 when the chip's memories can be
// read. Where the fuse class reads the lock bits, LB1 and LB2 both
// programmed mean the memories answer an address pattern instead: prints
// "Locked device or Synchronization failed.\n" and returns RC_DEVICE_ERROR.
// (The parts without a lock read answer 00 01 02 when locked and are refused
// at identification.)
int confirm_readable();
