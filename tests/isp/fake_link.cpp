/*
 * Stands in for a programmer by writing each operation it is given into one trace string, which
 * tests compare with the expected traffic. Reads take their values from a scripted function
 * through a single helper that also numbers them and moves the bench clock. The operations are
 * gathered into adapter rows, one per kind of programmer, and the link layer reaches them through
 * the adapter pointer set here. All of them share one global state, so a test resets it, sets its
 * script, runs the code and then reads the trace.
 */
#include "tests/isp/fake_link.h"

#include <cstdio>

#include "bench/clock.h"
#include "bench/config.h"
#include "link/adapter.h"
#include "link/line_driver.h"
#include "link/link_open.h"

FakeLink fake_link;

namespace {

// The blank goes in only between tokens, so a whole trace can be compared exactly, with none at
// either end.
void token(const std::string &t) {
  if (!fake_link.trace.empty()) fake_link.trace += ' ';
  fake_link.trace += t;
}

std::string hex(uint8_t b) {
  char text[3];
  snprintf(text, sizeof text, "%02X", b);
  return text;
}

// Time passes before the script is asked, and the count moves on even without a script, when the
// answer is 0xFF. The default 1000 us advances the clock by 1,000,000 ns.
uint8_t next_answer() {
  clock_advance_ns(static_cast<uint64_t>(fake_link.us_per_read) * 1000);
  int n = fake_link.reads++;
  return fake_link.answer ? fake_link.answer(n) : 0xFF;
}

void reset_pulse() {
  token("RESET");
  fake_link.deferred.clear();
}
void clock_pulse() { token("CLK"); }
void put(uint8_t value) { token(hex(value)); }
// A deferred read uses up its script number and its time here, not at collection, so answers keep
// the order in which reads were issued.
uint8_t get(int deferred) {
  token(deferred ? "q" : "r");
  uint8_t value = next_answer();
  if (deferred) fake_link.deferred += static_cast<char>(value);
  return value;
}
// Asking for more than is queued fills the rest with 0xFF: with two answers waiting, a collection
// of three ends in 0xFF. The queue is emptied whatever the count.
void collect(uint8_t *buf, uint32_t n) {
  token("COLLECT" + std::to_string(n));
  for (uint32_t i = 0; i < n; ++i) {
    buf[i] = i < fake_link.deferred.size() ? static_cast<uint8_t>(fake_link.deferred[i]) : 0xFF;
  }
  fake_link.deferred.clear();
}
void tick() {}
// The wait is recorded but does not move the bench clock.
void wait(uint16_t ms) { token("W" + std::to_string(ms)); }
int drain() {
  token("DRAIN");
  return 0;
}
int failed() { return 0; }
void close() { token("CLOSE"); }

// "F 1F00+256": the memory, the byte address and the count, after the
// prefix instruction's bytes where there is one.
std::string block_text(const BlockRead &block) {
  std::string text;
  if (block.prefixed != 0) {
    for (uint8_t byte : block.prefix) text += hex(byte) + " ";
  }
  // Fits the longest case: letter, blank, 8 hex digits, plus sign, 10 decimal digits and the
  // terminator make 22.
  char where[24];
  snprintf(where, sizeof where, "%c %X+%u", block.memory == BLOCK_FLASH ? 'F' : 'E',
           static_cast<unsigned>(block.address), static_cast<unsigned>(block.count));
  return text + where;
}

// BLOCK(F 1F00+256 next F 2000+256); the block's answers from the script.
void read_block(const BlockRead &block, const BlockRead &next, uint8_t *data) {
  std::string text = "BLOCK(" + block_text(block);
  if (next.count != 0) text += " next " + block_text(next);
  token(text + ")");
  // Each byte takes its own script number, so a 256-byte block moves the count on by 256. The next
  // block is only named in the trace and takes none.
  for (uint32_t i = 0; i < block.count; ++i) data[i] = next_answer();
}

// PAGE(100 12 34 ...): the byte address and the bytes.
void load_page(uint32_t address, const uint8_t *data, uint32_t size) {
  char where[12];
  snprintf(where, sizeof where, "%X", static_cast<unsigned>(address));
  std::string text = std::string("PAGE(") + where;
  for (uint32_t i = 0; i < size; ++i) text += " " + hex(data[i]);
  token(text + ")");
}

// I(20 00 10 00): an instruction sent whole, answered from the script.
uint8_t instruction(const std::array<uint8_t, 4> &bytes) {
  token("I(" + hex(bytes[0]) + " " + hex(bytes[1]) + " " + hex(bytes[2]) + " " + hex(bytes[3]) +
        ")");
  // Writes take an answer too: in an EEPROM write with one poll, the write gets answer 0 and the
  // poll answer 1.
  return next_answer();
}

// ENTER: programming mode on the far side, entered when the script answers 0x53.
int enter_programming() {
  token("ENTER");
  return next_answer() == 0x53 ? 0 : 1;
}

// Answers of whole instructions wait in the link's read-back queue.
void queue_collect(uint8_t *buf, uint32_t n) {
  token("COLLECT" + std::to_string(n));
  // The local deferred string plays no part here, since this row's reads arrive through
  // instruction().
  for (uint32_t i = 0; i < n; ++i) buf[i] = readback_get();
}

// WRITE(100 W6 12 34 ...): the byte address, the wait, the bytes.
void write_page(uint32_t address, const uint8_t *data, uint32_t size, uint16_t wait_ms) {
  char where[24];
  snprintf(where, sizeof where, "%X W%u", static_cast<unsigned>(address), wait_ms);
  std::string text = std::string("WRITE(") + where;
  for (uint32_t i = 0; i < size; ++i) text += " " + hex(data[i]);
  token(text + ")");
}

// EEWRITE(10 12 34 ...): the byte address, the bytes.
void write_block(BlockMemory memory, uint32_t address, const uint8_t *data, uint32_t size) {
  char where[24];
  snprintf(where, sizeof where, "%X", static_cast<unsigned>(address));
  std::string text = std::string(memory == BLOCK_EEPROM ? "EEWRITE(" : "FLWRITE(") + where;
  for (uint32_t i = 0; i < size; ++i) text += " " + hex(data[i]);
  token(text + ")");
}

// clang-format off
constexpr uint32_t SCK_POLL = ABILITY_WHOLE_CHIP | ABILITY_SCK_PULSE | ABILITY_POLL;
constexpr uint32_t SCK_ONLY = ABILITY_WHOLE_CHIP | ABILITY_SCK_PULSE;
constexpr uint32_t POLL_ONLY = ABILITY_WHOLE_CHIP | ABILITY_POLL;
// Rows must stay in the order of FakeKind, whose value is the index. A null entry marks an
// operation that the kind does not offer.
const Adapter fake_rows[] = {
  {SCK_POLL,                      reset_pulse, clock_pulse, put, get, collect, tick, wait, drain, failed, close, nullptr,    nullptr,   nullptr,     nullptr,           nullptr,    nullptr},
  {SCK_ONLY,                      reset_pulse, clock_pulse, put, get, collect, tick, wait, drain, failed, close, nullptr,    nullptr,   nullptr,     nullptr,           nullptr,    nullptr},
  {SCK_POLL | ABILITY_ROUND_TRIP, reset_pulse, clock_pulse, put, get, collect, tick, wait, drain, failed, close, nullptr,    nullptr,   nullptr,     nullptr,           nullptr,    nullptr},
  {SCK_POLL | ABILITY_ROUND_TRIP, reset_pulse, clock_pulse, put, get, collect, tick, wait, drain, failed, close, read_block, load_page, nullptr,     nullptr,           nullptr,    nullptr},
  {POLL_ONLY,                     reset_pulse, clock_pulse, put, get, queue_collect, tick, wait, drain, failed, close, nullptr,    nullptr,   instruction, enter_programming, write_page, write_block},
};
// clang-format on

}  // namespace

void fake_link_reset(FakeKind kind) {
  fake_link.trace.clear();
  fake_link.answer = nullptr;
  fake_link.reads = 0;
  fake_link.deferred.clear();
  fake_link.us_per_read = 1000;
  bench_clock = BenchClock{};
  // At this rate one counter tick is one microsecond.
  bench_config.counter_hz = 1000000;
  fake_link_use(kind);
}

void fake_link_use(FakeKind kind) { link_state.adapter = &fake_rows[kind]; }

// The search resumes one character after each match, so overlapping matches count, and so do
// prefixes: "COLLECT" also finds "COLLECT8".
int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
