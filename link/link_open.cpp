#include "link/link_open.h"

#include <array>
#include <cstdio>

#include "link/bridge.h"
#include "link/cables.h"
#include "link/line_driver.h"
#include "link/stk500.h"
#include "link/usbasp.h"

namespace {

// The speed comes from the settings when the link opens; DTR and RTS are
// RESET and SCK on the tool's adapter, so they stay the program's lines.
constexpr SerialLine link_line_start = {0, SERIAL_FLOW_NONE};

// No adapter, no port, no device open, the serial settings' start values.
// clang-format off
constexpr LinkState link_state_start = {ADAPTER_NONE, &no_adapter, 0, INVALID_PLATFORM_HANDLE, 0,
                                        {},           link_line_start, {},
                                        0};
// clang-format on

constexpr std::array<uint16_t, 4> com_port_addresses = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<uint16_t, 3> lpt_port_addresses = {0x378, 0x278, 0x3BC};

constexpr const char *incompatible_text = "Incompatible envilonment.\n";
constexpr const char *invalid_class_text = "Invalid port class.\n";
constexpr const char *invalid_number_text = "Invalid Port#.\n";
constexpr const char *power_off_text = "But target power is OFF.\n";

// "\\.\COMn", the device name of a COM number.
constexpr int DEVICE_NAME_SIZE = 24;
void format_device_name(char (&name)[DEVICE_NAME_SIZE], uint16_t number) {
  snprintf(name, sizeof name, "\\\\.\\COM%u", static_cast<unsigned>(number));
}

// The cable of `kind` becomes the open link, through the row of its lines.
void activate_cable(AdapterKind kind) {
  const DirectCable *cable = direct_cable(kind);
  link_state.active_adapter = kind;
  link_state.adapter =
      cable->lines == &serial_driver_lines ? &serial_driver_adapter : &port_cable_adapter;
}

int fail_with(LinkMessages &messages, const char *text) {
  messages.notice = text;
  return 1;
}

void write_register(const PortWrite &write) {
  if (write.reg < 0) return;
  port_write(static_cast<uint16_t>(link_state.port_base + write.reg), write.value);
}

// 0 when a UART answers at link_state.port_base, -1 otherwise.
int probe_uart() {
  const uint16_t lcr = link_state.port_base + UART_LCR;
  port_write(lcr, 0x0C);
  if (port_read(lcr) != 0x0C) return -1;
  port_write(lcr, LCR_8N1);
  if (port_read(lcr) != LCR_8N1) return -1;
  return 0;
}

// 0 when a parallel port answers at link_state.port_base, -1 otherwise.
int probe_lpt() {
  const uint16_t base = link_state.port_base;
  port_write(base + LPT_CONTROL, 0);
  port_write(base + LPT_DATA, 0x08);
  if (port_read(base + LPT_DATA) != 0x08) return -1;
  port_write(base + LPT_DATA, 0x40);
  if (port_read(base + LPT_DATA) != 0x40) return -1;
  return 0;
}

// The tool's adapter through the UART registers. Where the serial driver
// powers a UART only while it holds the port open, a UART that does not
// answer at first is opened read-only and probed once more.
int open_com_portio(const LinkSettings &settings, LinkMessages &messages, bool needs_open) {
  if (settings.number < 1 || settings.number > com_port_addresses.size()) {
    return fail_with(messages, invalid_number_text);
  }
  if (const char *fault = port_io_fault()) return fail_with(messages, fault);
  link_state.port_base = com_port_addresses[settings.number - 1];
  snprintf(link_state.link_message, sizeof link_state.link_message, "No COM%u(0x%X) port.\n",
           static_cast<unsigned>(settings.number), static_cast<unsigned>(link_state.port_base));
  messages.notice = link_state.link_message;
  if (probe_uart() != 0) {
    if (!needs_open) return 1;
    link_state.serial_handle = serial_open(settings.number, ACCESS_READ);
    if (link_state.serial_handle == INVALID_PLATFORM_HANDLE) return 1;
    if (probe_uart() != 0) return 1;
  }
  write_register(direct_cable(ADAPTER_COM_PORTIO)->setup);
  messages.notice = nullptr;
  activate_cable(ADAPTER_COM_PORTIO);
  return 0;
}

// Opens "\\.\COMn" for reading and writing; 0, or 1 with the message set.
int open_com_device(const LinkSettings &settings, LinkMessages &messages,
                    char (&name)[DEVICE_NAME_SIZE]) {
  format_device_name(name, settings.number);
  link_state.serial_handle = serial_open(settings.number, ACCESS_READ | ACCESS_WRITE);
  if (link_state.serial_handle != INVALID_PLATFORM_HANDLE) return 0;
  snprintf(link_state.link_message, sizeof link_state.link_message, "%s could not be opened.\n",
           name);
  return fail_with(messages, link_state.link_message);
}

// The tool's adapter through the serial interface's modem lines.
int open_com_api(const LinkSettings &settings, LinkMessages &messages) {
  char name[DEVICE_NAME_SIZE];
  if (open_com_device(settings, messages, name) != 0) return 1;
  link_state.link_line.flow = SERIAL_FLOW_NONE;
  // No character is ever sent on this cable, so a speed the port refuses
  // changes nothing; the lines below are switched whatever the answer.
  serial_set_line(link_state.serial_handle, link_state.link_line);
  serial_drive(link_state.serial_handle, SERIAL_RTS, 0);
  serial_drive(link_state.serial_handle, SERIAL_DTR, 0);
  activate_cable(ADAPTER_COM_API);
  return 0;
}

// A programmer on a serial line: its speed, the flow control it needs and
// the link's time-outs. A line at another speed than the programmer's gets
// no answer, so a speed the port refuses ends the open here, with the speed
// named. The device stays open for close_link.
int set_programmer_line(SerialFlow flow, LinkMessages &messages, const char *name) {
  link_state.link_line.flow = flow;
  if (serial_set_line(link_state.serial_handle, link_state.link_line) == 0) {
    snprintf(link_state.link_message, sizeof link_state.link_message,
             "%s could not be set to %lu baud.\n", name,
             static_cast<unsigned long>(link_state.link_line.baud));
    return fail_with(messages, link_state.link_message);
  }
  if (serial_set_timeouts(link_state.serial_handle, link_timeouts) == 0) {
    snprintf(link_state.link_message, sizeof link_state.link_message,
             "%s could not be given time-outs.\n", name);
    return fail_with(messages, link_state.link_message);
  }
  return 0;
}

// The SPI bridge: the device with RTS/CTS flow control, then its start-up.
int open_bridge(const LinkSettings &settings, LinkMessages &messages) {
  char name[DEVICE_NAME_SIZE];
  if (open_com_device(settings, messages, name) != 0) return 1;
  if (set_programmer_line(SERIAL_FLOW_RTS_CTS, messages, name) != 0) return 1;
  return bridge_start(messages, name);
}

// The ArduinoISP sketch and a board's boot loader: the device without flow
// control (the board's USB serial chip has no CTS), then getting in step.
int open_stk500(const LinkSettings &settings, LinkMessages &messages,
                int (*start)(const LinkSettings &, LinkMessages &)) {
  char name[DEVICE_NAME_SIZE];
  if (open_com_device(settings, messages, name) != 0) return 1;
  if (set_programmer_line(SERIAL_FLOW_NONE, messages, name) != 0) return 1;
  return start(settings, messages);
}

// One loop-back test of the recognition table: true when the cable answers.
bool cable_answers(const CableTest &test) {
  const uint16_t base = link_state.port_base;
  port_write(base + LPT_DATA, test.data);
  if ((port_read(base + LPT_STATUS) & test.mask) != test.with_data) return false;
  port_write(base + LPT_DATA, 0);
  return (port_read(base + LPT_STATUS) & test.mask) == test.with_zero;
}

const CableTest *recognise_cable() {
  for (const CableTest &test : cable_tests) {
    if (cable_answers(test)) return &test;
  }
  return nullptr;
}

// The parallel-port cables: port check, recognition, set-up, power sense.
int open_lpt(const LinkSettings &settings, LinkMessages &messages) {
  if (settings.number < 1 || settings.number > lpt_port_addresses.size()) {
    return fail_with(messages, invalid_number_text);
  }
  if (const char *fault = port_io_fault()) return fail_with(messages, fault);
  link_state.port_base = lpt_port_addresses[settings.number - 1];
  const unsigned number = settings.number;
  if (probe_lpt() != 0) {
    snprintf(link_state.link_message, sizeof link_state.link_message, "No LPT%u(0x%X) port.\n",
             number, static_cast<unsigned>(link_state.port_base));
    return fail_with(messages, link_state.link_message);
  }
  const CableTest *test = recognise_cable();
  if (test == nullptr) {
    snprintf(link_state.link_message, sizeof link_state.link_message,
             "No ISP adapter on the LPT%u.\n", number);
    return fail_with(messages, link_state.link_message);
  }
  write_register(direct_cable(test->adapter)->setup);
  messages.notice = test->notice;
  // An unpowered target keeps the cable active so that close_link idles it.
  activate_cable(test->adapter);
  if (port_read(link_state.port_base + LPT_STATUS) & LPT_POWER_SENSE) return 0;
  messages.fault = power_off_text;
  return 1;
}

// Opens the port of the settings' kind and number, with its cable.
int open_port(const LinkSettings &settings, LinkMessages &messages) {
  if (counter_frequency() == 0) return fail_with(messages, incompatible_text);
  link_state.delay_loops = settings.delay_loops;
  link_state.link_line.baud = settings.baud;
  int needs_open = 0;
  if (serial_registers_need_open(&needs_open) == 0) return fail_with(messages, incompatible_text);
  switch (settings.kind) {
    case LINK_LPT: return open_lpt(settings, messages);
    case LINK_COM: return open_com_portio(settings, messages, needs_open != 0);
    case LINK_COM_API: return open_com_api(settings, messages);
    case LINK_BRIDGE: return open_bridge(settings, messages);
    case LINK_USBASP: return usbasp_start(settings, messages);
    case LINK_ARDUINOISP: return open_stk500(settings, messages, stk500_start);
    case LINK_BOOTLOADER: return open_stk500(settings, messages, stk500_boot_start);
  }
  return fail_with(messages, invalid_class_text);
}

// After a failed open: what the platform found about the port, where it
// knows more than the link's own message says.
void take_failure_reason(LinkMessages &messages) {
  if (port_failure_reason(link_state.failure_reason, sizeof link_state.failure_reason) > 0) {
    messages.reason = link_state.failure_reason;
  }
}

}  // namespace

LinkState link_state = link_state_start;
const SerialTimeouts link_timeouts = {0, 1, 100, 1, 300};

int open_link(const LinkSettings &settings, LinkMessages &messages) {
  messages = LinkMessages{nullptr, nullptr, nullptr};
  forget_line_registers();
  const int opened = open_port(settings, messages);
  // The USB transport gives its own reason.
  if (opened != 0 && messages.reason == nullptr) take_failure_reason(messages);
  return opened;
}

void close_link() {
  link_state.adapter->close();
  forget_line_registers();
  if (link_state.serial_handle != INVALID_PLATFORM_HANDLE) {
    serial_close(link_state.serial_handle);
    link_state.serial_handle = INVALID_PLATFORM_HANDLE;
  }
  link_state.active_adapter = ADAPTER_NONE;
  link_state.adapter = &no_adapter;
}

uint32_t link_reserved_top() { return link_state.reserved_top; }

void reset_link_state() { link_state = link_state_start; }
