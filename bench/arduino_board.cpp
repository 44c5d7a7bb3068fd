// The Arduino board on a COM port; see arduino_board.h.
#include "bench/arduino_board.h"

#include <cstring>

#include "bench/arduinoisp.h"
#include "bench/bootloader.h"
#include "bench/clock.h"
#include "bench/target.h"
#include "bench/uart_line.h"

namespace {

constexpr uint32_t QUEUE_SIZE = 8192;    // host bytes on their way to the program
constexpr uint32_t HOST_BUFFER = 16384;  // the host's receive buffer
constexpr uint32_t REQUEST_MAX = 300;    // the longest request a program takes whole
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t NEVER = ~0ull;
// From the reset pulse to the first instruction: the crystal's start-up time
// that an Uno's fuses select.
constexpr uint64_t START_UP_NS = 65 * NS_PER_MS;
// The sketch's UART is on a few instructions after its start; its setup()
// then flashes three LEDs, 540 ms, before loop() reads the first request.
constexpr uint64_t SKETCH_UART_ON_NS = 1 * NS_PER_MS;
constexpr uint64_t SKETCH_SETUP_NS = 540 * NS_PER_MS;

struct ArduinoBoard {
  uint8_t present;
  uint16_t com;
  BenchCable cable;
  BenchConfig config;
  uint32_t host_baud;
  uint8_t dtr;

  BoardProgram program;
  uint64_t accept_ns;  // bytes complete before this are lost (the UART is off)
  uint64_t fw_ns;      // the program's time cursor
  uint64_t last_taken_ns;

  TimedByte queue[QUEUE_SIZE];  // received, not yet taken by the program
  uint32_t queue_head;
  uint32_t queue_count;

  uint64_t host_line_free_ns;  // when the host's UART may start its next byte
  uint64_t tx_line_free_ns;    // when the board's UART may start its next byte
  TimedByte answers[HOST_BUFFER];
  uint32_t answer_head;
  uint32_t answer_count;
};

ArduinoBoard arduino_board;

uint32_t program_baud() {
  const ArduinoBoard &b = arduino_board;
  switch (b.program) {
    case PROGRAM_BOOTLOADER: return bootloader_baud();
    case PROGRAM_SKETCH: return b.config.sketch_baud;
    case PROGRAM_RESET:
    case PROGRAM_APPLICATION:
    case PROGRAM_CRASHED: return 0;
  }
  return 0;
}

// Bytes the program holds while it is busy: the sketch's receive ring, the
// boot loaders' UART alone.
uint32_t receive_buffer() {
  switch (arduino_board.program) {
    case PROGRAM_BOOTLOADER: return BOOTLOADER_RECEIVE_BUFFER;
    case PROGRAM_SKETCH: return SKETCH_RECEIVE_BUFFER;
    case PROGRAM_RESET:
    case PROGRAM_APPLICATION:
    case PROGRAM_CRASHED: return 0;
  }
  return 0;
}

const TimedByte &queued(uint32_t index) {
  const ArduinoBoard &b = arduino_board;
  return b.queue[(b.queue_head + index) % QUEUE_SIZE];
}

void clear_queue() {
  arduino_board.queue_head = 0;
  arduino_board.queue_count = 0;
}

// ---- Which program runs ---------------------------------------------------------------

void start_sketch(uint64_t at_ns) {
  ArduinoBoard &b = arduino_board;
  b.program = PROGRAM_SKETCH;
  b.accept_ns = at_ns + SKETCH_UART_ON_NS;
  b.fw_ns = at_ns + SKETCH_SETUP_NS;
  sketch_start(b.config);
}

void start_application_now(uint64_t at_ns) {
  ArduinoBoard &b = arduino_board;
  clear_queue();
  target_lines_at(at_ns, 1, 0, 0);  // every pin an input again
  if (b.cable == CABLE_ARDUINOISP) {
    start_sketch(at_ns);
    return;
  }
  b.program = PROGRAM_APPLICATION;
  b.fw_ns = at_ns;
  b.accept_ns = NEVER;
}

void reset_board(uint64_t now_ns) {
  ArduinoBoard &b = arduino_board;
  clear_queue();
  const uint64_t start = now_ns + START_UP_NS;
  b.last_taken_ns = start;
  target_lines_at(now_ns, 1, 0, 0);
  if (b.config.boot_loader == BOOT_NONE) {
    start_sketch(start);
    return;
  }
  b.program = PROGRAM_BOOTLOADER;
  b.fw_ns = start;
  b.accept_ns = start;
  bootloader_start(b.config);
}

// ---- The program's main loop, run lazily -----------------------------------------------

uint32_t request_length(const uint8_t *bytes, uint32_t available) {
  switch (arduino_board.program) {
    case PROGRAM_BOOTLOADER: return bootloader_request_length(bytes, available);
    case PROGRAM_SKETCH: return sketch_request_length(bytes, available);
    case PROGRAM_RESET:
    case PROGRAM_APPLICATION:
    case PROGRAM_CRASHED: return 0;
  }
  return 0;
}

void take_request(const uint8_t *request, uint32_t n) {
  switch (arduino_board.program) {
    case PROGRAM_BOOTLOADER: bootloader_take(request, n); return;
    case PROGRAM_SKETCH: sketch_take(request, n); return;
    case PROGRAM_RESET:
    case PROGRAM_APPLICATION:
    case PROGRAM_CRASHED: return;
  }
}

// The whole request at the head of the queue, once its last byte is in:
// its length, 0 while it is incomplete.
uint32_t head_request(uint8_t *request) {
  const ArduinoBoard &b = arduino_board;
  const uint32_t available = b.queue_count < REQUEST_MAX ? b.queue_count : REQUEST_MAX;
  for (uint32_t i = 0; i < available; ++i) request[i] = queued(i).value;
  const uint32_t length = request_length(request, available);
  return length <= available ? length : 0;
}

// When the boot loader gives up waiting: its time-out after the last byte
// it took, unless the queue's bytes kept it awake.
uint64_t boot_loader_gives_up_ns() {
  const ArduinoBoard &b = arduino_board;
  const uint64_t timeout = bootloader_timeout_ns();
  uint64_t last = b.last_taken_ns > b.fw_ns ? b.last_taken_ns : b.fw_ns;
  for (uint32_t i = 0; i < b.queue_count; ++i) {
    const uint64_t at = queued(i).at_ns;
    if (at > last + timeout) break;
    if (at > last) last = at;
  }
  return last + timeout;
}

void take_head(uint32_t length, uint8_t *request, uint64_t start_ns) {
  ArduinoBoard &b = arduino_board;
  b.last_taken_ns = queued(length - 1).at_ns;
  b.queue_head = (b.queue_head + length) % QUEUE_SIZE;
  b.queue_count -= length;
  b.fw_ns = start_ns;
  take_request(request, length);
}

void run_until(uint64_t limit_ns) {
  ArduinoBoard &b = arduino_board;
  uint8_t request[REQUEST_MAX];
  for (;;) {
    const uint32_t length = head_request(request);
    uint64_t start = NEVER;
    if (length != 0) {
      const uint64_t complete = queued(length - 1).at_ns;
      start = complete > b.fw_ns ? complete : b.fw_ns;
    }
    if (b.program == PROGRAM_BOOTLOADER) {
      const uint64_t gives_up = boot_loader_gives_up_ns();
      if (gives_up <= limit_ns && gives_up < start) {
        start_application_now(gives_up);
        continue;
      }
    }
    if (length == 0 || start > limit_ns) return;
    take_head(length, request, start);
  }
}

void queue_push(uint64_t at_ns, uint8_t value) {
  ArduinoBoard &b = arduino_board;
  if (at_ns < b.accept_ns || b.queue_count >= QUEUE_SIZE) return;  // lost
  // A busy program takes nothing: its buffer fills, and then bytes are lost.
  if (b.fw_ns > at_ns && b.queue_count >= receive_buffer()) return;
  b.queue[(b.queue_head + b.queue_count) % QUEUE_SIZE] = {at_ns, value};
  ++b.queue_count;
}

void deliver(uint64_t at_ns, uint8_t value) {
  run_until(at_ns);
  uint8_t received[8];
  const int count = uart_misread_frame(value, arduino_board.host_baud, program_baud(), received, 8);
  for (int i = 0; i < count; ++i) queue_push(at_ns, received[i]);
}

void push_answer(uint64_t at_ns, uint8_t value) {
  ArduinoBoard &b = arduino_board;
  if (b.answer_count >= HOST_BUFFER) return;  // the host's buffer overran
  b.answers[(b.answer_head + b.answer_count) % HOST_BUFFER] = {at_ns, value};
  ++b.answer_count;
}

uint64_t deadline_after(uint64_t now_ns, uint32_t timeout_ms) {
  return now_ns + static_cast<uint64_t>(timeout_ms) * NS_PER_MS;
}

}  // namespace

// ---- The PC's side ------------------------------------------------------------------

void reset_arduino() {
  memset(&arduino_board, 0, sizeof arduino_board);
  reset_sketch();
  reset_bootloader();
}

void arduino_setup(const BenchConfig &config) {
  reset_arduino();
  ArduinoBoard &b = arduino_board;
  b.present = config.cable == CABLE_ARDUINOISP || config.cable == CABLE_BOOTLOADER;
  if (!b.present || config.cable_port_class != 'C') {
    b.present = 0;
    return;
  }
  b.com = config.cable_port_number;
  b.cable = config.cable;
  b.config = config;
  b.host_baud = 9600;
  b.program = PROGRAM_RESET;
  b.accept_ns = NEVER;
  // Powered long ago: the boot loader has given up and the application runs.
  const uint64_t now = bench_clock.now_ns;
  b.host_line_free_ns = now;
  b.tx_line_free_ns = now;
  bootloader_start(b.config);
  start_application_now(now);
  b.fw_ns = now;
  b.accept_ns = now;
  if (b.program == PROGRAM_APPLICATION) b.accept_ns = NEVER;
}

bool arduino_on(uint16_t com) {
  return arduino_board.present && com != 0 && com == arduino_board.com;
}

void arduino_port_opened() {
  if (!arduino_board.present) return;
  arduino_board.dtr = 0;
  arduino_dtr(1);
}

void arduino_dtr(uint8_t level) {
  ArduinoBoard &b = arduino_board;
  if (!b.present) return;
  if (level && !b.dtr) {
    run_until(bench_clock.now_ns);
    reset_board(bench_clock.now_ns);
  }
  b.dtr = level != 0;
}

void arduino_line_settings(uint32_t baud) {
  run_until(bench_clock.now_ns);
  arduino_board.host_baud = baud;
}

uint32_t arduino_host_write(const uint8_t *data, uint32_t n, uint32_t timeout_ms) {
  ArduinoBoard &b = arduino_board;
  const uint64_t now = bench_clock.now_ns;
  const uint64_t deadline = timeout_ms != 0 ? deadline_after(now, timeout_ms) : NEVER;
  const uint64_t frame = uart_frame_ns(b.host_baud);
  uint64_t t = now > b.host_line_free_ns ? now : b.host_line_free_ns;
  uint32_t sent = 0;
  for (; sent < n && t + frame <= deadline; ++sent) {
    t += frame;
    deliver(t, data[sent]);
  }
  b.host_line_free_ns = t;
  const uint64_t end = sent < n ? deadline : t;
  if (end > bench_clock.now_ns) bench_clock.now_ns = end;
  return sent;
}

uint32_t arduino_host_read(uint8_t *data, uint32_t n, uint32_t timeout_ms) {
  ArduinoBoard &b = arduino_board;
  const uint64_t now = bench_clock.now_ns;
  const uint64_t deadline = deadline_after(now, timeout_ms);
  uint64_t last = now;
  uint32_t got = 0;
  while (got < n) {
    if (b.answer_count == 0) {
      run_until(deadline);
      if (b.answer_count == 0) break;
    }
    const TimedByte &answer = b.answers[b.answer_head];
    if (answer.at_ns > deadline) break;
    data[got++] = answer.value;
    b.answer_head = (b.answer_head + 1) % HOST_BUFFER;
    --b.answer_count;
    if (answer.at_ns > last) last = answer.at_ns;
  }
  const uint64_t end = got == n ? last : deadline;
  if (end > bench_clock.now_ns) bench_clock.now_ns = end;
  return got;
}

// ---- The programs' side -------------------------------------------------------------

uint64_t arduino_now_ns() { return arduino_board.fw_ns; }

void arduino_spend_ns(uint64_t ns) { arduino_board.fw_ns += ns; }

void arduino_answer(uint8_t value, uint32_t buffer) {
  ArduinoBoard &b = arduino_board;
  const uint32_t baud = program_baud();
  const uint64_t frame = uart_frame_ns(baud);
  // The UART takes the byte once the buffer has room.
  const uint64_t room_at =
      b.tx_line_free_ns > buffer * frame ? b.tx_line_free_ns - buffer * frame : 0;
  if (room_at > b.fw_ns) b.fw_ns = room_at;
  const uint64_t start = b.fw_ns > b.tx_line_free_ns ? b.fw_ns : b.tx_line_free_ns;
  const uint64_t arrival = start + frame;
  b.tx_line_free_ns = arrival;
  uint8_t received[8];
  const int count = uart_misread_frame(value, baud, b.host_baud, received, 8);
  for (int i = 0; i < count; ++i) push_answer(arrival, received[i]);
}

void arduino_start_application(uint64_t after_ns) {
  start_application_now(arduino_board.fw_ns + after_ns);
}

void arduino_crash() {
  ArduinoBoard &b = arduino_board;
  b.program = PROGRAM_CRASHED;
  b.accept_ns = NEVER;
  clear_queue();
}

uint64_t arduino_last_taken_ns() { return arduino_board.last_taken_ns; }
