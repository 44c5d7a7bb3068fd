// The bridge emulator for the Windows tests under Wine: qovik-bridge-emu, a
// program of the Linux host, serves the bench's SPI bridge and chip on a
// pseudo-terminal in a scratch directory, and that pseudo-terminal, and
// nothing else, is linked as the prefix's comN (N of 100 and above).
#pragma once

#include <string>

struct WineBridge {
  std::string directory;  // the emulator's working directory, with its bench file
  std::string com;        // "com105"
  std::string pty;        // "/dev/pts/7"
  bool running;
};

// Starts the emulator in `directory` (its qovik-bench.ini there, if any),
// waits for its pseudo-terminal and links it as com<number>; false, with
// the reason in `why`, when any step fails.
bool start_bridge(WineBridge &bridge, const std::string &directory, unsigned number,
                  std::string &why);
// Stops the emulator and removes the link.
void stop_bridge(WineBridge &bridge);
// "\\.\COM105"
std::string device_name(const WineBridge &bridge);
