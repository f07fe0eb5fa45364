#pragma once
// Private HTTP peers on loopback for the download tests and benchmarks: an
// nginx serving a folder (ranges honoured, two slow locations, one that ignores
// ranges, one behind basic authentication, a forward proxy on a second
// port) and a small python3 handler that answers without Content-Length.
// Each starts in a temporary folder on a free port and stops with its owner.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/loopback_ports.h"

namespace vantorel::testing {

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every byte value, line ends and zeros included, in an order that repeats
// rarely.
inline std::string sampleBytes(size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = char(x >> 16);
  }
  return out;
}

class Nginx {
 public:
  // `slowRate`: bytes a second of the /slow/ location.
  explicit Nginx(const std::string& slowRate = "100k") {
    if (!dir_.isValid()) throw std::runtime_error("cannot make a temporary folder");
    const std::string d = dir_.path().toStdString();
    for (const char* sub : {"www/slow", "www/trickle", "www/norange", "www/private", "tmp", "logs"})
      QDir().mkpath(QString::fromStdString(d + "/" + sub));
    port = freeTcpPort();
    proxyPort = freeTcpPort();
    writeBytes(d + "/htpasswd", "user:{PLAIN}secret\n");
    std::ostringstream c;
    c << (::geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nmaster_process off;\n"
      << "pid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  log_format peer '$request|$http_range|$http_user_agent|$status|$http_pragma|"
      << "$http_proxy_authorization';\n"
      << "  access_log " << d << "/logs/access.log peer;\n"
      << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d
      << "/tmp/proxy;\n  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d
      << "/tmp/uwsgi;\n  scgi_temp_path " << d << "/tmp/scgi;\n"
      << "  default_type application/octet-stream;\n  sendfile on;\n"
      << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << d << "/www;\n"
      << "    location /slow/ { limit_rate " << slowRate
      << "; }\n"
      // nginx lets a second's worth go at once: this one shows the steps.
      << "    location /trickle/ { limit_rate 20k; }\n"
      << "    location /norange/ { max_ranges 0; }\n"
      << "    location /private/ { auth_basic \"peer\"; auth_basic_user_file " << d
      << "/htpasswd; }\n"
      << "    location = /moved { return 302 /data.bin; }\n"
      << "  }\n"
      << "  server {\n    listen 127.0.0.1:" << proxyPort << ";\n    access_log " << d
      << "/logs/proxy.log peer;\n    location / { proxy_pass http://127.0.0.1:" << port << "; }\n"
      << "  }\n}\n";
    writeBytes(d + "/nginx.conf", c.str());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start("nginx", {"-c", QString::fromStdString(d + "/nginx.conf"), "-p",
                             QString::fromStdString(d)});
    if (!process_.waitForStarted(5000))
      throw std::runtime_error("nginx does not start (install nginx-light): " +
                               process_.errorString().toStdString());
    for (int i = 0; i < 500 && !(acceptsConnections(port) && acceptsConnections(proxyPort)); ++i) QThread::msleep(10);
    if (!acceptsConnections(port))
      throw std::runtime_error("nginx does not answer: " + process_.readAll().toStdString() +
                               readBytes(d + "/logs/error.log"));
  }
  ~Nginx() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  std::string root() const { return dir_.path().toStdString() + "/www"; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  std::string accessLog() const {
    return readBytes(dir_.path().toStdString() + "/logs/access.log");
  }
  std::string proxyLog() const { return readBytes(dir_.path().toStdString() + "/logs/proxy.log"); }
  void put(const std::string& path, const std::string& bytes) const {
    writeBytes(root() + path, bytes);
  }

  int port = 0;
  int proxyPort = 0;

 private:
  QTemporaryDir dir_;
  QProcess process_;
};

// A small python3 HTTP handler on loopback. Its script prints the port it
// listens on, then serves; `args` reach it as sys.argv[1:], and lines the
// test writes reach its standard input.
class PythonPeer {
 public:
  explicit PythonPeer(const std::string& script, const QStringList& args = {}) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start("/usr/bin/python3", QStringList{"-c", QString::fromStdString(script)} + args);
    if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(10000))
      throw std::runtime_error("python3 handler does not start: " +
                               process_.readAllStandardError().toStdString());
    port = process_.readLine().trimmed().toInt();
    if (port <= 0) throw std::runtime_error("python3 handler gives no port");
  }
  ~PythonPeer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  void tell(const char* line) {
    process_.write(line);
    process_.waitForBytesWritten(5000);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  int port = 0;

 private:
  QProcess process_;
};

// Answers every GET with `bytes` and no Content-Length (the end of the body
// is the end of the connection).
class NoLengthServer : public PythonPeer {
 public:
  explicit NoLengthServer(size_t bytes) : PythonPeer(script(bytes)) {}

 private:
  static std::string script(size_t bytes) {
    return "import http.server, sys\n"
           "body = bytes(i % 256 for i in range(" +
           std::to_string(bytes) +
           "))\n"
           "class H(http.server.BaseHTTPRequestHandler):\n"
           "    protocol_version = 'HTTP/1.0'\n"
           "    def do_GET(self):\n"
           "        self.send_response(200)\n"
           "        self.send_header('Content-Type', 'application/octet-stream')\n"
           "        self.end_headers()\n"
           "        self.wfile.write(body)\n"
           "    def log_message(self, *a):\n"
           "        pass\n"
           "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
           "print(s.server_address[1], flush=True)\n"
           "s.serve_forever()\n";
  }
};

}  // namespace vantorel::testing
