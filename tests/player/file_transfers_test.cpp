// FileReference transfers against real peers on loopback: downloads from a
// private nginx, written to the chosen place whole or not at all, and
// uploads posted to a small python3 handler that parses the form it gets
// and keeps what it found; the listeners hear their events in order,
// between frames.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/network/http_peers.h"
#include "player/engine.h"
#include "player/net/qt_fetcher.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

namespace fs = std::filesystem;

// Takes form posts: each part's field name, file name and size go to
// <folder>/received as a line, its data to <folder>/<field>.data. A path
// starting with /fail answers 500 after reading the post.
class FormSink : public testing::PythonPeer {
 public:
  explicit FormSink(const std::string& folder)
      : PythonPeer(kScript, {QString::fromStdString(folder)}) {}

 private:
  static constexpr const char* kScript = R"py(
import email.parser, email.policy, http.server, os, sys
out = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        head = b'Content-Type: ' + self.headers.get('Content-Type', '').encode() + b'\r\n\r\n'
        form = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        with open(os.path.join(out, 'received'), 'a') as log:
            log.write('POST %s\n' % self.path)
            for part in (form.iter_parts() if form.is_multipart() else []):
                name = part.get_param('name', header='content-disposition')
                data = part.get_payload(decode=True)
                log.write('%s|%s|%d\n' % (name, part.get_filename(), len(data)))
                with open(os.path.join(out, name + '.data'), 'wb') as f:
                    f.write(data)
        self.send_response(500 if self.path.startswith('/fail') else 200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'ok')
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)py";
};

// Answers a GET with `size` bytes: half at once, then a byte every 50 ms
// (Qt tells progress at most that often), the rest once told to, so that a
// download can be seen midway.
class HeldServer : public testing::PythonPeer {
 public:
  explicit HeldServer(size_t size) : PythonPeer(script(size)) {}
  void release() { tell("go\n"); }

 private:
  static std::string script(size_t size) {
    return "import http.server, select, sys\n"
           "body = bytes(i % 251 for i in range(" +
           std::to_string(size) +
           "))\n"
           "class H(http.server.BaseHTTPRequestHandler):\n"
           "    protocol_version = 'HTTP/1.0'\n"
           "    def do_GET(self):\n"
           "        self.send_response(200)\n"
           "        self.send_header('Content-Length', str(len(body)))\n"
           "        self.end_headers()\n"
           "        sent = len(body) // 2\n"
           "        self.wfile.write(body[:sent])\n"
           "        while not select.select([sys.stdin], [], [], 0.05)[0]:\n"
           "            if sent < len(body) - 1:\n"
           "                self.wfile.write(body[sent:sent + 1])\n"
           "                sent += 1\n"
           "        sys.stdin.readline()\n"
           "        self.wfile.write(body[sent:])\n"
           "    def log_message(self, *a):\n"
           "        pass\n"
           "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
           "print(s.server_address[1], flush=True)\n"
           "s.serve_forever()\n";
  }
};

std::string heldBytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = char(i % 251);
  return out;
}

// The user's answers to the dialogs: this file to open, this place to save.
class Answers : public FileChooser {
 public:
  std::vector<std::string> chooseToOpen(const std::vector<FileFilter>&, bool) override {
    return {open};
  }
  std::string chooseToSave(const std::string&) override { return save; }
  std::string open, save;
};

// Every event traced with its arguments.
const std::string kListener = R"as(
  var f = new flash.net.FileReference()
  f.addListener({onSelect: function (x) { trace("select " + x.name) },
                 onCancel: function (x) { trace("cancel") },
                 onOpen: function (x) { trace("open " + (x == f)) },
                 onProgress: function (x, a, b) { trace("progress " + a + " " + b) },
                 onComplete: function (x) { trace("complete " + x.name + " " + x.size) },
                 onHTTPError: function (x, c) { trace("http error " + c + " " + arguments.length) },
                 onIOError: function (x) { trace("io error " + (x == f)) }})
)as";

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileTransfers, DownloadsAndUploadsWithTheirEvents) {
  int argc = 1;
  char name[] = "file_transfers_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  testing::Nginx nginx;
  const std::string data = testing::sampleBytes(70000);
  nginx.put("/data.bin", data);
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const fs::path root = work.path().toStdString();
  const fs::path received = root / "received";
  fs::create_directories(received);
  FormSink sink(received.string());
  const std::string upload = (root / "up load.bin").string();
  const std::string sent = testing::sampleBytes(30000, 7);
  testing::writeBytes(upload, sent);
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::freeTcpPort()) + "/x";

  const fs::path saves = root / "saves";
  const std::string saved = (saves / "saved.bin").string();
  struct Case {
    const char* name;
    std::vector<std::string> frames;  // a script each
    std::string expected;
    std::string existing;  // what saved.bin holds before; none when empty
    std::string save;      // the place the user chooses
    // What must be on disk and at the peer afterwards.
    std::function<void()> check;
  } cases[] = {
      {"download",
       {kListener + ("trace(f.download('" + nginx.url("/data.bin") + "'))")},
       "true\nselect saved.bin\nopen true\nprogress 70000 70000\ncomplete saved.bin 70000\n",
       "",
       saved,
       [&] {
         EXPECT_EQ(filesIn(saves), std::vector<std::string>{"saved.bin"});
         EXPECT_TRUE(testing::readBytes(saved) == data) << "the saved file differs";
       }},
      {"download over an earlier file",
       {kListener + ("trace(f.download('" + nginx.url("/data.bin") + "', 'x.bin'))")},
       "true\nselect saved.bin\nopen true\nprogress 70000 70000\ncomplete saved.bin 70000\n",
       "earlier",
       saved,
       [&] { EXPECT_TRUE(testing::readBytes(saved) == data) << "the saved file differs"; }},
      {"download from a local file",
       {kListener + ("f.download('file://" + upload + "')")},
       "select saved.bin\nopen true\nprogress 30000 30000\ncomplete saved.bin 30000\n",
       "",
       saved,
       [&] { EXPECT_TRUE(testing::readBytes(saved) == sent) << "the saved file differs"; }},
      {"not found",
       {kListener + ("trace(f.download('" + nginx.url("/none.bin") + "'))")},
       "true\nselect saved.bin\nopen true\nhttp error 404 2\n",
       "",
       saved,
       [&] { EXPECT_TRUE(filesIn(saves).empty()); }},
      {"refused keeps the earlier file",
       {kListener + ("trace(f.download('" + closed + "'))")},
       "true\nselect saved.bin\nopen true\nio error true\n",
       "earlier",
       saved,
       [&] {
         EXPECT_EQ(filesIn(saves), std::vector<std::string>{"saved.bin"});
         EXPECT_EQ(testing::readBytes(saved), "earlier");
       }},
      {"place that cannot be written",
       {kListener + ("f.download('" + nginx.url("/data.bin") + "')")},
       "select saved.bin\nopen true\nprogress 70000 70000\nio error true\n",
       "",
       (saves / "missing" / "saved.bin").string(),
       [&] { EXPECT_TRUE(filesIn(saves).empty()); }},
      {"cancelled",
       {kListener + ("f.download('" + nginx.url("/data.bin") + "')"),
        "f.cancel()\ntrace('cancelled')", "trace('later')"},
       "select saved.bin\nopen true\ncancelled\nlater\n",
       "earlier",
       saved,
       [&] {
         EXPECT_EQ(testing::readBytes(saved), "earlier");
         EXPECT_EQ(filesIn(saves), std::vector<std::string>{"saved.bin"});
       }},
      {"cancelled by a listener",
       {kListener + ("f.addListener({onOpen: function () { f.cancel() }})\n"
                     "f.download('" +
                     nginx.url("/data.bin") + "')"),
        "trace('later')"},
       "select saved.bin\nopen true\nlater\n",
       "",
       saved,
       [&] { EXPECT_TRUE(filesIn(saves).empty()); }},
      {"upload",
       {kListener + ("trace(f.upload('" + sink.url("/upload") + "'))\nf.browse()"),
        // The second replaces the first before it starts.
        "trace(f.upload('" + sink.url("/upload") + "'))\ntrace(f.upload('" +
            sink.url("/upload?a=1") + "'))"},
       "false\nselect up load.bin\ntrue\ntrue\nopen true\nprogress 30000 30000\n"
       "complete up load.bin 30000\n",
       "",
       saved,
       [&] {
         EXPECT_EQ(testing::readBytes((received / "received").string()),
                   "POST /upload?a=1\nFiledata|up load.bin|30000\n");
         EXPECT_TRUE(testing::readBytes((received / "Filedata.data").string()) == sent)
             << "the server received other bytes";
       }},
      {"upload under another field name, refused by the server",
       {kListener + "f.browse()", "f.upload('" + sink.url("/fail") + "', 'doc')"},
       "select up load.bin\nopen true\nhttp error 500 2\n",
       "",
       saved,
       [&] {
         EXPECT_EQ(testing::readBytes((received / "received").string()),
                   "POST /fail\ndoc|up load.bin|30000\n");
       }},
      {"upload to a local file",
       {kListener + "f.browse()", "f.upload('file://" + (root / "copy.bin").string() + "')"},
       "select up load.bin\nopen true\nio error true\n",
       "",
       saved,
       [&] { EXPECT_FALSE(fs::exists(root / "copy.bin")); }},
      {"upload to nobody",
       {kListener + "f.browse()", "f.upload('" + closed + "')"},
       "select up load.bin\nopen true\nio error true\n",
       "",
       saved,
       [&] {}},
  };
  QtFetcher fetcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(saves);
    fs::create_directories(saves);
    fs::remove(received / "received");
    if (!c.existing.empty()) testing::writeBytes(saved, c.existing);
    Answers answers;
    answers.open = upload;
    answers.save = c.save;
    Engine e;
    e.setFetcher(&fetcher);
    e.setFileChooser(&answers);
    std::string out;
    e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    std::string source = "version 8\n";
    for (const auto& script : c.frames)
      source += "frame\ndoaction\n" + test::ScriptText::compile(script) + "end\n";
    e.loadBytes(swfasm::assemble(source + "frame\nframe\nframe\n"));
    for (size_t i = 0; i < c.frames.size() + 3; ++i) {
      e.advanceFrame();
      // Each frame waits for the answers asked for before it.
      while (fetcher.pending() > 0) fetcher.poll(1000);
    }
    EXPECT_EQ(out, c.expected);
    c.check();
  }
}

// A download tells its progress frame by frame as the data comes, and one
// cancelled midway stops its request at once.
TEST(FileTransfers, ProgressAsTheDataComesAndCancelStopsTheRequest) {
  int argc = 1;
  char name[] = "file_transfers_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  testing::Nginx nginx;  // /trickle/ sends 20 kB a second
  nginx.put("/trickle/huge.bin", testing::sampleBytes(5000000));
  HeldServer held(250000);
  const std::string data = heldBytes(250000);
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const fs::path saved = fs::path(work.path().toStdString()) / "big.bin";
  QtFetcher fetcher;
  // Plays until the trace holds `until` and nothing is under way, polling
  // the fetcher a little each frame; the held server sends the rest of its
  // answer once the movie has told some progress.
  auto play = [&](const std::string& script, const std::string& until) {
    bool released = false;
    Answers answers;
    answers.save = saved.string();
    Engine e;
    e.setFetcher(&fetcher);
    e.setFileChooser(&answers);
    std::string out;
    e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    e.loadBytes(swfasm::assemble("version 8\nframe\ndoaction\n" +
                                 test::ScriptText::compile(kListener + script) + "end\nframe\n" +
                                 "doaction\n" + test::ScriptText::compile("stop()") + "end\n"));
    // A generous bound: the trickling file takes minutes unless its
    // request stops.
    for (int i = 0; i < 150; ++i) {
      e.advanceFrame();
      fetcher.poll(100);
      if (!released && out.find("progress") != std::string::npos) {
        held.release();
        released = true;
      }
      if (out.find(until) != std::string::npos && fetcher.pending() == 0) break;
    }
    return out;
  };

  const std::string out = play("f.download('" + held.url("/big.bin") + "')", "complete");
  std::vector<std::string> lines;
  for (size_t p = 0, n; (n = out.find('\n', p)) != std::string::npos; p = n + 1)
    lines.push_back(out.substr(p, n - p));
  ASSERT_GE(lines.size(), 5u) << out;
  EXPECT_EQ(lines[0], "select big.bin");
  EXPECT_EQ(lines[1], "open true");
  EXPECT_EQ(lines[lines.size() - 2], "progress 250000 250000");
  EXPECT_EQ(lines.back(), "complete big.bin 250000");
  // Some of it before the end, always more than before, of the same whole.
  double before = 0;
  for (size_t i = 2; i + 2 < lines.size(); ++i) {
    double sofar = 0, total = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "progress %lf %lf", &sofar, &total), 2) << lines[i];
    EXPECT_GT(sofar, before);
    EXPECT_LT(sofar, 250000);
    EXPECT_EQ(total, 250000);
    before = sofar;
  }
  EXPECT_GT(before, 0) << "no progress before the end: " << out;
  EXPECT_TRUE(testing::readBytes(saved.string()) == data) << "the saved file differs";
  fs::remove(saved);

  const std::string cancelled = play(
      "f.addListener({onProgress: function () { f.cancel(); trace('cancel') }})\n"
      "f.download('" +
          nginx.url("/trickle/huge.bin") + "')",
      "cancel");
  EXPECT_EQ(fetcher.pending(), 0) << "the request goes on";
  EXPECT_EQ(cancelled.rfind("select big.bin\nopen true\nprogress ", 0), 0u) << cancelled;
  EXPECT_NE(cancelled.find(" 5000000\ncancel\n"), std::string::npos) << cancelled;
  EXPECT_EQ(cancelled.find("complete"), std::string::npos) << cancelled;
  EXPECT_FALSE(fs::exists(saved));
}

}  // namespace
}  // namespace vantorel::player
