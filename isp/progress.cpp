#include "isp/progress.h"

#include <array>
#include <cstdio>

#include "platform/platform.h"

namespace {

enum TerminalAnswer : int8_t {
  TERMINAL_UNKNOWN = -1,  // not asked yet in this run
  TERMINAL_NO = 0,
  TERMINAL_YES = 1,
};

// " 100% 262144/262144 bytes" and room to spare.
constexpr size_t TEXT_SIZE = 48;
// Backspaces, the new text and blanks over a longer old one, and the
// backspaces over those blanks.
constexpr size_t DRAW_SIZE = 4 * TEXT_SIZE;

struct Progress {
  TerminalAnswer terminal;
  int shown_percent;    // -1: nothing drawn
  size_t drawn_length;  // characters standing after the step's text
};

constexpr Progress progress_start = {TERMINAL_UNKNOWN, -1, 0};

Progress progress = progress_start;

bool on_terminal() {
  if (progress.terminal == TERMINAL_UNKNOWN) {
    progress.terminal = stderr_is_terminal() != 0 ? TERMINAL_YES : TERMINAL_NO;
  }
  return progress.terminal == TERMINAL_YES;
}

// Moves back over what is drawn and writes `text` there, blanking what a
// longer old text leaves behind; the cursor ends right after the text.
void redraw(const char *text, size_t length) {
  std::array<char, DRAW_SIZE> out{};
  size_t n = 0;
  for (size_t i = 0; i < progress.drawn_length; ++i) out[n++] = '\b';
  for (size_t i = 0; i < length; ++i) out[n++] = text[i];
  for (size_t i = length; i < progress.drawn_length; ++i) out[n++] = ' ';
  for (size_t i = length; i < progress.drawn_length; ++i) out[n++] = '\b';
  std::fwrite(out.data(), 1, n, stderr);
  std::fflush(stderr);
  progress.drawn_length = length;
}

}  // namespace

void progress_show(uint32_t done, uint32_t total) {
  if (total == 0 || done > total || !on_terminal()) return;
  const int percent = static_cast<int>(uint64_t{done} * 100 / total);
  if (percent == progress.shown_percent) return;
  char text[TEXT_SIZE];
  const int length = std::snprintf(text, sizeof text, " %3d%% %u/%u bytes", percent,
                                   static_cast<unsigned>(done), static_cast<unsigned>(total));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return;
  redraw(text, static_cast<size_t>(length));
  progress.shown_percent = percent;
}

void progress_clear() {
  if (progress.drawn_length != 0) redraw("", 0);
  progress.shown_percent = -1;
}

void reset_progress() { progress = progress_start; }
