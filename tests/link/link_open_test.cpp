// Opening the link on the workbench: every failure with its message and what
// it touched, each parallel cable recognised, the power sense, and the idle
// writes of close_link.
#include <gtest/gtest.h>

#include <cstddef>

#include "tests/link/link_bench.h"

namespace {

// Every test leaves its bench to TearDown, which gtest also runs after a failed ASSERT has cut the
// test body short. Tests that loop over cases stop the bench after each one as well, so stop_bench
// has to bear being called again with no link open.
class LinkOpen : public ::testing::Test {
 protected:
  void TearDown() override { stop_bench(); }
};

TEST_F(LinkOpen, RefusalsBeforeAnyPortIsTouched) {
  // The port numbers lie just outside the accepted ranges: 0 and 5 around COM1 to COM4, 0 and 4
  // around LPT1 to LPT3. The rows with a counter of 0 Hz use port 1, so the counter alone is the
  // reason for refusal, whatever the kind.
  struct {
    int16_t kind;  // also values no LinkKind has
    uint16_t number;
    uint64_t counter_hz;
    const char *notice;
  } const cases[] = {
      {LINK_COM, 0, 10000000, "Invalid Port#.\n"},
      {LINK_COM, 5, 10000000, "Invalid Port#.\n"},
      {LINK_LPT, 0, 10000000, "Invalid Port#.\n"},
      {LINK_LPT, 4, 10000000, "Invalid Port#.\n"},
      {99, 1, 10000000, "Invalid port class.\n"},
      {-1, 1, 10000000, "Invalid port class.\n"},
      {LINK_COM, 1, 0, "Incompatible envilonment.\n"},
      {LINK_LPT, 1, 0, "Incompatible envilonment.\n"},
      {LINK_COM_API, 1, 0, "Incompatible envilonment.\n"},
      {LINK_BRIDGE, 1, 0, "Incompatible envilonment.\n"},
      {LINK_USBASP, 1, 0, "Incompatible envilonment.\n"},
      {LINK_ARDUINOISP, 1, 0, "Incompatible envilonment.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " number " << c.number);
    // LPT1 with a cable on it and two COM ports are present, so a refusal can't be put down to
    // missing hardware.
    BenchConfig config = bench_with("COM1 COM2 LPT1", CABLE_STK200, 'L', 1);
    config.counter_hz = c.counter_hz;
    ASSERT_EQ(start_bench(config), 0);
    LinkSettings settings = settings_for(static_cast<LinkKind>(c.kind), c.number);
    LinkMessages messages{};
    EXPECT_EQ(open_link(settings, messages), 1);
    EXPECT_EQ(text_or_null(messages.notice), c.notice);
    EXPECT_EQ(messages.fault, nullptr);
    EXPECT_EQ(link_state.active_adapter, ADAPTER_NONE);
    // Closing before the trace is read lets one comparison cover both calls: neither the refused
    // open nor the close after it may leave an event.
    close_link();
    EXPECT_EQ(take_events(), Events{}) << "no register, no device";
    stop_bench();
  }
}

TEST_F(LinkOpen, FailuresNameThePortTheyTried) {
  // The cable is always on port 1 of its class, while `number` is the port that is tried. In the
  // last row COM2 exists and can be opened but the cable is on COM1, so the message is about the
  // missing bridge and not about opening the port.
  struct {
    const char *ports;
    BenchCable cable;
    char cable_class;
    LinkKind kind;
    uint16_t number;
    const char *notice;
  } const cases[] = {
      {"COM1", CABLE_COM, 'C', LINK_COM, 2, "No COM2(0x2F8) port.\n"},
      {"COM1 COM2", CABLE_COM, 'C', LINK_COM, 4, "No COM4(0x2E8) port.\n"},
      {"COM1", CABLE_STK200, 'C', LINK_LPT, 1, "No LPT1(0x378) port.\n"},
      {"LPT1", CABLE_STK200, 'L', LINK_LPT, 3, "No LPT3(0x3BC) port.\n"},
      {"LPT1", CABLE_NONE, 'L', LINK_LPT, 1, "No ISP adapter on the LPT1.\n"},
      {"COM1 COM2", CABLE_COM, 'C', LINK_COM_API, 9, "\\\\.\\COM9 could not be opened.\n"},
      {"COM1 COM2", CABLE_COM, 'C', LINK_BRIDGE, 3, "\\\\.\\COM3 could not be opened.\n"},
      {"COM1 COM2", CABLE_COM, 'C', LINK_BRIDGE, 2, "No SPI bridge on the \\\\.\\COM2.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.notice);
    ASSERT_EQ(start_bench(bench_with(c.ports, c.cable, c.cable_class, 1)), 0);
    LinkSettings settings = settings_for(c.kind, c.number);
    LinkMessages messages{};
    EXPECT_EQ(open_link(settings, messages), 1);
    EXPECT_EQ(text_or_null(messages.notice), c.notice);
    EXPECT_EQ(messages.fault, nullptr);
    EXPECT_EQ(messages.reason, nullptr) << "the simulated ports have no more to say";
    EXPECT_EQ(link_state.active_adapter, ADAPTER_NONE);
    stop_bench();
  }
}

TEST_F(LinkOpen, AbsentUartIsProbedOnceAndItsMissingDeviceTried) {
  // COM2 has neither registers nor a driver on this PC.
  ASSERT_EQ(start_bench(bench_with("COM1", CABLE_COM, 'C', 1)), 0);
  LinkSettings settings = settings_for(LINK_COM, 2);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 1);
  // The first value reads back as FF instead of 0C, so the second value, 03, is never written. The
  // failed attempt to open the device adds no event of its own.
  EXPECT_EQ(take_events(), (Events{"out 2FB 0C", "in 2FB FF"}));
}

TEST_F(LinkOpen, UartThatAnswersOnlyWhileItsDeviceIsOpenIsOpenedReadOnly) {
  BenchConfig config = bench_with("COM1 COM2", CABLE_COM, 'C', 2);
  // With this set, the registers of COM2 answer only while its device is open, so the first probe
  // fails although the port exists.
  config.uart_needs_open = 1;
  ASSERT_EQ(start_bench(config), 0);
  LinkSettings settings = settings_for(LINK_COM, 2);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 0);
  EXPECT_EQ(messages.notice, nullptr);
  EXPECT_EQ(link_state.active_adapter, ADAPTER_COM_PORTIO);
  EXPECT_NE(link_state.serial_handle, INVALID_PLATFORM_HANDLE);
  // The probe runs twice. Before the open, 0C reads back as FF; after it, 0C and then 03 read back
  // unchanged, and only then is 2F9 written.
  EXPECT_EQ(take_events(), (Events{"out 2FB 0C", "in 2FB FF", "open COM2", "out 2FB 0C",
                                   "in 2FB 0C", "out 2FB 03", "in 2FB 03", "out 2F9 00"}));
  // Held for reading only: the device takes no bytes.
  const uint8_t byte = 0x55;
  // Starting from 7 shows that serial_write itself stores the 0 checked below.
  uint32_t done = 7;
  EXPECT_EQ(serial_write(link_state.serial_handle, &byte, 1, &done), 0);
  EXPECT_EQ(done, 0u);
  // The held device is only closed at the end, after the idle writes.
  close_link();
  // The order matters: once the device is closed this UART no longer answers, so idle writes made
  // after that would not reach it.
  EXPECT_EQ(take_events(), (Events{"out 2FC 00", "out 2FB 03", "close COM2"}));
  EXPECT_EQ(link_state.serial_handle, INVALID_PLATFORM_HANDLE);
}

TEST_F(LinkOpen, ComAdapterThroughTheUartOpensSilentlyAndIdlesAtClose) {
  ASSERT_EQ(start_bench(bench_with("COM1 COM2", CABLE_COM, 'C', 2)), 0);
  LinkSettings settings = settings_for(LINK_COM, 2);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 0);
  EXPECT_EQ(messages.notice, nullptr);
  EXPECT_EQ(link_state.active_adapter, ADAPTER_COM_PORTIO);
  EXPECT_EQ(link_state.port_base, 0x2F8);
  // The UART answers the first probe, so no device is opened here, and the close below has none to
  // release.
  EXPECT_EQ(take_events(),
            (Events{"out 2FB 0C", "in 2FB 0C", "out 2FB 03", "in 2FB 03", "out 2F9 00"}));
  close_link();
  EXPECT_EQ(take_events(), (Events{"out 2FC 00", "out 2FB 03"}));
  EXPECT_EQ(link_state.active_adapter, ADAPTER_NONE);
}

TEST_F(LinkOpen, ComAdapterThroughTheDriverLowersItsLines) {
  // COM7 is beyond the four ports that LINK_COM accepts, but the driver kind takes it by its
  // device name.
  ASSERT_EQ(start_bench(bench_with("COM1 COM7", CABLE_COM, 'C', 7)), 0);
  LinkSettings settings = settings_for(LINK_COM_API, 7);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 0);
  EXPECT_EQ(messages.notice, nullptr);
  EXPECT_EQ(link_state.active_adapter, ADAPTER_COM_API);
  // Only line changes are compared, since opening through the driver may trace other events too.
  // RTS is cleared before DTR.
  EXPECT_EQ(only(take_events(), "line "), (Events{"line CLRRTS", "line CLRDTR"}));
  EXPECT_EQ(link_state.link_line.flow, SERIAL_FLOW_NONE);
  EXPECT_EQ(link_state.link_line.baud, 115200u);
  close_link();
  // Unlike the register adapter, this one makes no idle writes: closing the device is the only
  // event.
  EXPECT_EQ(take_events(), (Events{"close COM7"}));
}

// One row per parallel cable, shared by the powered and the unpowered test. Xilinx and Lattice end
// on the same writes, 40 then 00, without a set-up write, so the notice, the adapter and the idle
// value (18 against 08) tell them apart.
struct CableCase {
  BenchCable cable;
  AdapterKind adapter;
  const char *notice;
  Events last_writes;  // its own test (value, then 0) and its set-up write
  const char *idle;    // close_link's write
};

// clang-format off
const CableCase cable_cases[] = {
    {CABLE_BYTEBLASTER, ADAPTER_LPT_BYTEBLASTER, "Altera ByteBlasterMV was found.\n",
     {"out 378 20", "out 378 00", "out 37A 02"}, "out 37A 00"},
    {CABLE_LPT, ADAPTER_LPT_QOVIK, "QOVIK adapter was found.\n",
     {"out 378 80", "out 378 00", "out 378 08"}, "out 378 00"},
    {CABLE_XILINX, ADAPTER_LPT_XILINX, "Xilinx JTAG adapter was found.\n",
     {"out 378 40", "out 378 00"}, "out 378 18"},
    {CABLE_LATTICE, ADAPTER_LPT_LATTICE, "Lattice ISP adapter was found.\n",
     {"out 378 40", "out 378 00"}, "out 378 08"},
    {CABLE_STK200, ADAPTER_LPT_STK200, "STK200 ISP dongle was found.\n",
     {"out 378 01", "out 378 00"}, "out 378 0C"},
};
// clang-format on

TEST_F(LinkOpen, EachParallelCableIsRecognisedAndSetUp) {
  for (const CableCase &c : cable_cases) {
    SCOPED_TRACE(c.notice);
    ASSERT_EQ(start_bench(bench_with("COM1 LPT1", c.cable, 'L', 1)), 0);
    LinkSettings settings = settings_for(LINK_LPT, 1);
    LinkMessages messages{};
    EXPECT_EQ(open_link(settings, messages), 0);
    EXPECT_EQ(text_or_null(messages.notice), c.notice);
    EXPECT_EQ(messages.fault, nullptr);
    EXPECT_EQ(link_state.active_adapter, c.adapter);
    const Events events = take_events();
    const Events writes = only(events, "out ");
    // The port check comes first: control 0, then 08 and 40 read back.
    ASSERT_GE(writes.size(), 3 + c.last_writes.size());
    EXPECT_EQ(Events(writes.begin(), writes.begin() + 3),
              (Events{"out 37A 00", "out 378 08", "out 378 40"}));
    const auto last = static_cast<std::ptrdiff_t>(c.last_writes.size());
    // Counting from the end leaves out whatever was written between the port check and this
    // cable's own test.
    EXPECT_EQ(Events(writes.end() - last, writes.end()), c.last_writes);
    // Last of all, the power sense.
    EXPECT_EQ(events.back().substr(0, 7), "in 379 ");
    close_link();
    EXPECT_EQ(take_events(), Events{c.idle});
    stop_bench();
  }
}

TEST_F(LinkOpen, UnpoweredTargetNamesTheCableAndKeepsItForClosing) {
  for (const CableCase &c : cable_cases) {
    SCOPED_TRACE(c.notice);
    BenchConfig config = bench_with("LPT1", c.cable, 'L', 1);
    // The cable is still recognised without target power; only the power sense at the end of the
    // open fails.
    config.power_on = 0;
    ASSERT_EQ(start_bench(config), 0);
    LinkSettings settings = settings_for(LINK_LPT, 1);
    LinkMessages messages{};
    EXPECT_EQ(open_link(settings, messages), 1);
    EXPECT_EQ(text_or_null(messages.notice), c.notice);
    EXPECT_EQ(text_or_null(messages.fault), "But target power is OFF.\n");
    // The open has failed, yet the adapter stays set. A caller must therefore still call
    // close_link, which needs it to choose the idle write.
    EXPECT_EQ(link_state.active_adapter, c.adapter);
    // Drops the events of the open, so that the next call returns those of close_link alone.
    take_events();
    close_link();
    EXPECT_EQ(take_events(), Events{c.idle});
    EXPECT_EQ(link_state.active_adapter, ADAPTER_NONE);
    stop_bench();
  }
}

TEST_F(LinkOpen, CloseWithNothingOpenTouchesNothing) {
  ASSERT_EQ(start_bench(bench_with("COM1 LPT1", CABLE_STK200, 'L', 1)), 0);
  // A cable is attached but was never opened, so no adapter is active and neither call may write
  // an idle value.
  close_link();
  close_link();
  EXPECT_EQ(take_events(), Events{});
}

}  // namespace
