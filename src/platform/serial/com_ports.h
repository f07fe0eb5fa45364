#pragma once
// COM port numbers and the devices behind them: COMn is /dev/ttyS<n-1>,
// unless the environment variable VANTOREL_COM<n> names another device (a
// USB adapter, or a pseudo-terminal in tests).

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::serial {

// The device path of COMn; empty when n names no device (below 1, unmapped).
std::string comDevice(int64_t n);

// The numbers of the COM ports present, ascending: every ttyS port with a
// UART behind it (sysfs reports its type; 0 is none) whose device node
// exists and is not mapped elsewhere, and every mapped COMn whose device
// exists. The folders are parameters so that tests can lay out their own.
std::vector<int64_t> presentComPorts(const std::string& sysTtyFolder = "/sys/class/tty",
                                     const std::string& devFolder = "/dev");

}  // namespace vantorel::serial
