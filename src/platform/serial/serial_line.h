#pragma once
// One serial port, watched on a thread of its own: the thread reads what
// arrives, gathers it as the receive mode says and hands each piece to the
// owner's handler; every other operation is carried out on that thread
// while the caller waits for it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/serial/receive_collector.h"

namespace vantorel::serial {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
enum class FlowControl { Off, XonXoff, Hardware };
enum class DtrMode { Disable, Enable, Handshake };
enum class RtsMode { Disable, Enable, Handshake, Toggle };

struct LineSettings {
  int64_t baudRate = 2400;
  int64_t dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  FlowControl flow = FlowControl::Off;
  DtrMode dtr = DtrMode::Enable;
  RtsMode rts = RtsMode::Enable;
};

class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SerialLine {
 public:
  // Gets each gathered piece (the bytes as received) on the line's thread.
  using DataHandler = std::function<void(std::string)>;

  explicit SerialLine(DataHandler onData);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens `device` with `settings`; a port already open is closed first.
  // Throws SerialError: "Cannot open port '<device>'", or the setting that
  // no port can take.
  void open(const std::string& device, const LineSettings& settings);
  // Sends what is still queued (for a short while at most), hands on what
  // was gathered, and closes. Nothing happens when the port is not open.
  void close();
  bool isOpen() const { return open_; }

  // Each throws SerialError("Port not open") when the port is closed, and
  // the device's reason when it refuses.
  void send(std::string_view bytes);
  void setDtr(bool on);
  void setRts(bool on);
  void setBreak(bool on);
  // Output held as if the peer had sent XOFF, or released as if XON.
  void holdOutput(bool hold);

  void setReceiveMode(ReceiveMode mode);

  // Closes the port and ends the thread for good.
  void stop();

 private:
  class Thread;
  class Port;
  void run(const std::function<void(Port&)>& task);

  DataHandler onData_;
  ReceiveMode mode_;
  std::atomic<bool> open_{false};
  std::unique_ptr<Thread> thread_;
  Port* port_ = nullptr;  // lives on the thread
  bool stopped_ = false;
};

}  // namespace vantorel::serial
