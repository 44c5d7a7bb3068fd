// Progress inside a long step ("Writing...", "Verifying...", "Reading
// Flash..."), for a user watching a terminal: a percentage and the bytes done,
// drawn after the step's text, redrawn in place and erased again before the
// step's own text goes on, so the screen ends up holding only the program's
// messages. Where standard error is not a terminal nothing is printed at all.
//
// Lifecycle: within one step, progress_show after the step's text as its
// bytes go through, then progress_clear before the step's next text, on
// every path out of the step. The first progress_show of a run asks the
// host whether standard error is a terminal; reset_progress (called by
// reset_program_state) forgets the answer and anything drawn.
#pragma once

#include <cstdint>

// `done` of `total` bytes are through. Draws when the whole percentage
// changes, so a step costs at most about a hundred redraws.
void progress_show(uint32_t done, uint32_t total);
// Erases what progress_show drew; nothing when nothing is drawn.
void progress_clear();

// Nothing drawn and the terminal not yet asked, as at program start.
void reset_progress();
