#include "platform/serial/serial_line.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <exception>
#include <future>

namespace vantorel::serial {

namespace {

// How long a close or a toggled send waits for queued bytes to leave: a
// peer that holds the line (flow control) must not hold the app.
constexpr int kDrainMilliseconds = 2000;
// A character cut in two by the reads waits this long for its rest.
constexpr int kTailMilliseconds = 50;

QSerialPort::Parity qtParity(Parity p) {
  switch (p) {
    case Parity::None:
      return QSerialPort::NoParity;
    case Parity::Odd:
      return QSerialPort::OddParity;
    case Parity::Even:
      return QSerialPort::EvenParity;
    case Parity::Mark:
      return QSerialPort::MarkParity;
    case Parity::Space:
      return QSerialPort::SpaceParity;
  }
  return QSerialPort::NoParity;
}

QSerialPort::FlowControl qtFlow(FlowControl f) {
  switch (f) {
    case FlowControl::Off:
      return QSerialPort::NoFlowControl;
    case FlowControl::XonXoff:
      return QSerialPort::SoftwareControl;
    case FlowControl::Hardware:
      return QSerialPort::HardwareControl;
  }
  return QSerialPort::NoFlowControl;
}

}  // namespace

// Lives on the line's thread; everything here runs there.
class SerialLine::Port : public QObject {
 public:
  explicit Port(SerialLine& line) : line_(line) {
    tailTimer_.setSingleShot(true);
    connect(&port_, &QSerialPort::readyRead, this, [this] { readAvailable(); });
    connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
      // The device went away (unplugged, the other end of a terminal
      // closed): reads fail from now on, so the port is closed and later
      // sends say so.
      if ((e == QSerialPort::ResourceError || e == QSerialPort::ReadError) && port_.isOpen())
        close(false);
    });
    connect(&tailTimer_, &QTimer::timeout, this, [this] {
      // The rest never came: the bytes go on as they are.
      std::string tail = std::move(tail_);
      tail_.clear();
      deliver(collector_.add(tail));
    });
  }
  ~Port() override { close(false); }

  void open(const std::string& device, const LineSettings& s) {
    close(true);
    if (s.dataBits < 5 || s.dataBits > 8)
      throw SerialError("Data bits must be 5 to 8, not " + std::to_string(s.dataBits));
    // Zero would hang up the line rather than set a speed.
    if (s.baudRate <= 0 || s.baudRate > INT32_MAX)
      throw SerialError("Invalid baud rate " + std::to_string(s.baudRate));
    port_.setPortName(QString::fromStdString(device));
    port_.setBaudRate(static_cast<qint32>(s.baudRate));
    port_.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits));
    port_.setParity(qtParity(s.parity));
    // POSIX terminals know one or two stop bits; one and a half is what a
    // UART sends for "two" with five data bits, and two are the nearest
    // otherwise (a receiver checks only the first).
    port_.setStopBits(s.stopBits == StopBits::One ? QSerialPort::OneStop : QSerialPort::TwoStop);
    port_.setFlowControl(qtFlow(s.flow));
    if (!port_.open(QIODevice::ReadWrite)) throw SerialError("Cannot open port '" + device + "'");
    rtsToggle_ = s.rts == RtsMode::Toggle;
    // The starting levels of the lines; a device without modem lines (a
    // pseudo-terminal) opens all the same.
    port_.setDataTerminalReady(s.dtr != DtrMode::Disable);
    if (s.flow != FlowControl::Hardware)
      port_.setRequestToSend(s.rts == RtsMode::Enable || s.rts == RtsMode::Handshake);
    port_.clearError();
    line_.open_ = true;
  }

  void close(bool handOn) {
    if (!port_.isOpen()) return;
    drain();
    // Whatever has arrived is read before the port goes.
    while (handOn && port_.waitForReadyRead(0)) {
    }
    port_.close();
    line_.open_ = false;
    tailTimer_.stop();
    // What was gathered is handed on as it stands: closing loses nothing.
    std::vector<std::string> pieces = collector_.add(tail_);
    tail_.clear();
    if (std::string rest = collector_.takeHeld(); !rest.empty()) pieces.push_back(std::move(rest));
    if (handOn) deliver(std::move(pieces));
  }

  void send(std::string_view bytes) {
    requireOpen();
    if (rtsToggle_) port_.setRequestToSend(true);
    if (port_.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
      throw SerialError(port_.errorString().toStdString());
    if (rtsToggle_) {
      // RTS stays up exactly while the bytes go out.
      drain();
      port_.setRequestToSend(false);
    }
  }

  void line(const char* what, bool on, bool (QSerialPort::*set)(bool)) {
    requireOpen();
    if (!(port_.*set)(on)) {
      const std::string reason = port_.errorString().toStdString();
      port_.clearError();
      throw SerialError(std::string("The port cannot ") + (on ? "set " : "clear ") + what + ": " +
                        reason);
    }
  }

  void holdOutput(bool hold) {
    requireOpen();
    if (::tcflow(static_cast<int>(port_.handle()), hold ? TCOOFF : TCOON) != 0)
      throw SerialError(std::string("The port cannot ") + (hold ? "hold" : "release") +
                        " its output: " + std::strerror(errno));
  }

  void setMode(ReceiveMode mode) {
    auto pieces = collector_.setMode(std::move(mode));
    deliver(std::move(pieces));
  }

 private:
  void requireOpen() {
    if (!port_.isOpen()) throw SerialError("Port not open");
  }

  void readAvailable() {
    tail_ += port_.readAll().toStdString();
    const size_t keep = incompleteUtf8Tail(tail_);
    std::string complete = tail_.substr(0, tail_.size() - keep);
    tail_.erase(0, tail_.size() - keep);
    if (keep)
      tailTimer_.start(kTailMilliseconds);
    else
      tailTimer_.stop();
    deliver(collector_.add(complete));
  }

  void deliver(std::vector<std::string> pieces) {
    for (std::string& piece : pieces)
      if (line_.onData_) line_.onData_(std::move(piece));
  }

  // Waits until the queued bytes have left this side, or the bound passed.
  void drain() {
    QElapsedTimer timer;
    timer.start();
    while (port_.bytesToWrite() > 0 && timer.elapsed() < kDrainMilliseconds)
      port_.waitForBytesWritten(static_cast<int>(kDrainMilliseconds - timer.elapsed()));
    const int fd = static_cast<int>(port_.handle());
    int queued = 0;
    while (timer.elapsed() < kDrainMilliseconds && ::ioctl(fd, TIOCOUTQ, &queued) == 0 &&
           queued > 0)
      QThread::msleep(1);
  }

  SerialLine& line_;
  QSerialPort port_{this};
  QTimer tailTimer_{this};
  ReceiveCollector collector_;
  std::string tail_;  // the start of a character whose rest has not come
  bool rtsToggle_ = false;
};

class SerialLine::Thread : public QThread {
 public:
  explicit Thread(SerialLine& line) : line_(line) {}
  Port* port() { return ready_.get_future().get(); }

 protected:
  void run() override {
    Port port(line_);
    port.setMode(line_.mode_);
    ready_.set_value(&port);
    exec();
  }

 private:
  SerialLine& line_;
  std::promise<Port*> ready_;
};

SerialLine::SerialLine(DataHandler onData) : onData_(std::move(onData)) {}

SerialLine::~SerialLine() {
  stop();
}

void SerialLine::run(const std::function<void(Port&)>& task) {
  if (stopped_) throw SerialError("Port not open");
  if (!thread_) {
    // The thread starts with the first use: building the line opens nothing.
    thread_ = std::make_unique<Thread>(*this);
    thread_->start();
    port_ = thread_->port();
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      port_,
      [&] {
        try {
          task(*port_);
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

void SerialLine::open(const std::string& device, const LineSettings& settings) {
  run([&](Port& p) { p.open(device, settings); });
}

void SerialLine::close() {
  if (!thread_ || stopped_) return;
  run([](Port& p) { p.close(true); });
}

void SerialLine::send(std::string_view bytes) {
  if (!open_) throw SerialError("Port not open");
  run([&](Port& p) { p.send(bytes); });
}

void SerialLine::setDtr(bool on) {
  if (!open_) throw SerialError("Port not open");
  run([&](Port& p) { p.line("DTR", on, &QSerialPort::setDataTerminalReady); });
}

void SerialLine::setRts(bool on) {
  if (!open_) throw SerialError("Port not open");
  run([&](Port& p) { p.line("RTS", on, &QSerialPort::setRequestToSend); });
}

void SerialLine::setBreak(bool on) {
  if (!open_) throw SerialError("Port not open");
  run([&](Port& p) { p.line("a break", on, &QSerialPort::setBreakEnabled); });
}

void SerialLine::holdOutput(bool hold) {
  if (!open_) throw SerialError("Port not open");
  run([&](Port& p) { p.holdOutput(hold); });
}

void SerialLine::setReceiveMode(ReceiveMode mode) {
  mode_ = mode;
  if (thread_ && !stopped_) run([&](Port& p) { p.setMode(mode); });
}

void SerialLine::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (!thread_) return;
  // The port closes with the thread's Port, on the thread.
  thread_->quit();
  thread_->wait();
  thread_.reset();
  open_ = false;
}

}  // namespace vantorel::serial
