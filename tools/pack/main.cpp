// vantorel-pack: builds a movie executable from the runtime, a movie, a
// settings record and optional extra resources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/wait.h>

#include "platform/resources/resource_archive.h"
#include "runtime/run_mode.h"

namespace fs = std::filesystem;
namespace res = vantorel::resources;

namespace {

// A failure with one line of text for the user.
struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char kUsage[] =
    "usage: vantorel-pack --movie MOVIE.swf --settings SETTINGS.ini [options] -o OUTPUT\n"
    "       vantorel-pack --list EXECUTABLE\n"
    "\n"
    "Builds a stand-alone movie executable: a copy of the runtime with the movie\n"
    "(FLASHRES), the settings record (INIRES) and other resources appended.\n"
    "\n"
    "  --movie FILE          the movie, a SWF file (FWS or CWS)\n"
    "  --settings FILE       the settings record, stored byte for byte\n"
    "  --resource NAME=FILE  an extra resource the movie can extract (repeatable)\n"
    "  --about-bmp FILE      the about window's picture (ABOUT_BMP)\n"
    "  --about-txt FILE      the about window's text (ABOUT_TXT)\n"
    "  --about-swf FILE      the about window's movie (ABOUT_SWF)\n"
    "  --allow FAMILY,...    the command families the app may use (the runtime's\n"
    "                        --list-families names them); without it every family\n"
    "                        is allowed; the bridge's own commands always are\n"
    "  --listen ADDRESS      the local IPv4 address the app's listeners and servers\n"
    "                        bind, for example 127.0.0.1 (default: every interface)\n"
    "  --icon FILE           the application icon, a PNG or ICO file (MAINICON); without\n"
    "                        it the program shows the Vantorel icon\n"
    "  --runtime FILE        the runtime to copy (default: vantorel next to this program);\n"
    "                        resources it already carries are dropped, not merged\n"
    "  -o, --output FILE     the executable to write; name it NAME.scr for a screen saver\n"
    "  --list FILE           print the resources of a packed executable\n"
    "  --help                show this text\n";

std::string readFile(const std::string& path, const std::string& what) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw PackError("cannot read " + what + " " + path + ": is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read " + what + " " + path + ": " + std::strerror(errno));
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) throw PackError("cannot read " + what + " " + path);
  return data.str();
}

// The first `enough` bytes of a compressed movie, and in `total` how much of
// it inflates (counted up to `limit`); nullopt when the stream is broken.
std::optional<std::string> inflatePrefix(const std::string& packed, size_t enough, uint64_t limit,
                                         uint64_t* total) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string prefix;
  std::vector<char> chunk(64 * 1024);
  int rc = Z_OK;
  *total = 0;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = chunk.size() - z.avail_out;
    if (prefix.size() < enough) prefix.append(chunk.data(), std::min(got, enough - prefix.size()));
    *total += got;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ends early
    if (*total >= limit) break;                       // enough to know the movie is whole
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) return std::nullopt;
  return prefix;
}

// A movie must have a SWF header that makes sense: signature, version, a
// frame rectangle that fits, and a file length that the file really has.
void checkMovie(const std::string& movie, const std::string& path) {
  const std::string bad = "not a SWF movie: " + path;
  if (movie.size() < 9 || (movie.compare(0, 3, "FWS") != 0 && movie.compare(0, 3, "CWS") != 0)) {
    throw PackError(bad + " (no FWS or CWS signature)");
  }
  if (static_cast<unsigned char>(movie[3]) == 0) throw PackError(bad + " (version 0)");
  uint64_t declared = 0;
  for (int i = 0; i < 4; ++i) {
    declared |= static_cast<uint64_t>(static_cast<unsigned char>(movie[4 + i])) << (8 * i);
  }
  std::string rest;  // the bytes after the 8-byte file header, as far as needed
  uint64_t restSize = 0;
  if (movie[0] == 'F') {
    rest = movie.substr(8, 40);
    restSize = movie.size() - 8;
  } else {
    auto prefix = inflatePrefix(movie.substr(8), 40, declared > 8 ? declared - 8 : 0, &restSize);
    if (!prefix) throw PackError(bad + " (its compressed data is damaged)");
    rest = *prefix;
  }
  if (rest.empty()) throw PackError(bad + " (no frame rectangle)");
  const unsigned nbits = static_cast<unsigned char>(rest[0]) >> 3;
  const uint64_t headerEnd = 8 + (5 + 4 * nbits + 7) / 8 + 4;  // rectangle, rate, frame count
  if (8 + restSize < headerEnd) throw PackError(bad + " (header is cut short)");
  if (declared < headerEnd) throw PackError(bad + " (file length field too small)");
  if (declared > 8 + restSize) {
    throw PackError(bad + " (truncated: header says " + std::to_string(declared) +
                    " bytes, movie has " + std::to_string(8 + restSize) + ")");
  }
}

uint32_t littleEndian(const std::string& data, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
  return value;
}

// An application icon is a PNG picture, or an ICO file whose directory and
// pictures lie inside the file.
void checkIcon(const std::string& icon, const std::string& path) {
  const std::string bad = "not a PNG or ICO icon: " + path;
  if (icon.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    // The header chunk comes first and names a picture of some size.
    if (icon.size() < 33 || icon.compare(8, 8, std::string("\0\0\0\x0dIHDR", 8)) != 0)
      throw PackError(bad + " (no PNG header)");
    const auto big = [&](size_t at) {
      uint32_t v = 0;
      for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(icon[at + i]);
      return v;
    };
    if (big(16) == 0 || big(20) == 0) throw PackError(bad + " (a picture of no size)");
    return;
  }
  if (icon.size() < 6 || littleEndian(icon, 0, 2) != 0 || littleEndian(icon, 2, 2) != 1)
    throw PackError(bad);
  const uint32_t count = littleEndian(icon, 4, 2);
  if (count == 0 || icon.size() < 6 + 16 * static_cast<size_t>(count))
    throw PackError(bad + " (its directory is cut short)");
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * static_cast<size_t>(i);
    const uint64_t size = littleEndian(icon, entry + 8, 4),
                   offset = littleEndian(icon, entry + 12, 4);
    if (size == 0 || offset + size > icon.size())
      throw PackError(bad + " (picture " + std::to_string(i + 1) + " lies outside the file)");
  }
}

bool validResourceName(const std::string& name) {
  if (name.empty() || name.size() > res::kMaxTypeOrNameLength) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Writes `data` as an executable at `path` without ever leaving a partial
// file there: a temporary file in the same folder, synced, then renamed.
void writeExecutable(const std::string& path, const std::string& data) {
  const fs::path target(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + target.filename().string() + ".packXXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw PackError("cannot write " + path + ": " + std::strerror(errno));
  auto failWith = [&](const std::string& why) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw PackError("cannot write " + path + ": " + why);
  };
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failWith(n < 0 ? std::strerror(errno) : "short write");
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0) failWith(std::strerror(errno));
  if (::fsync(fd) != 0) failWith(std::strerror(errno));
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw PackError("cannot write " + path + ": " + std::strerror(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw PackError("cannot write " + path + ": " + std::strerror(err));
  }
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string defaultRuntime() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw PackError("cannot find the runtime; name it with --runtime");
  return (self.parent_path() / "vantorel").string();
}

int list(const std::string& path) {
  const res::ResourceArchive archive = res::ResourceArchive::fromFile(path);
  if (archive.empty()) {
    std::cerr << "vantorel-pack: " << path << " carries no resources\n";
    return 1;
  }
  for (const res::ResourceEntry& e : archive.entries()) {
    std::cout << e.type << " " << e.name << " " << e.data.size() << "\n";
  }
  const auto allowed = archive.find(res::kRcData, res::kAllowRes);
  std::string shown = allowed ? *allowed : "all";
  for (char& c : shown)
    if (c == '\n') c = ',';
  if (allowed && allowed->empty()) shown = "none (only the bridge's own commands)";
  std::cout << "Allowed families: " << shown << "\n";
  const auto listen = archive.find(res::kRcData, res::kListenRes);
  std::cout << "Listens on: " << (listen ? *listen : std::string("every interface")) << "\n";
  return 0;
}

// The families the runtime being packed knows: what its --list-families prints.
std::vector<std::string> runtimeFamilies(const std::string& runtime) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw PackError(std::string("cannot run the runtime: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) throw PackError(std::string("cannot run the runtime: ") + std::strerror(errno));
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const char* argv[] = {runtime.c_str(), "--list-families", nullptr};
    ::execv(runtime.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw PackError("the runtime " + runtime + " cannot list its command families");
  std::vector<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

// "udp,files" -> the names, each checked against the runtime's families.
std::string allowedFamilies(const std::vector<std::string>& given, const std::string& runtime) {
  const std::vector<std::string> known = runtimeFamilies(runtime);
  std::vector<std::string> names;
  for (const std::string& list : given) {
    std::istringstream parts(list);
    for (std::string name; std::getline(parts, name, ',');) {
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (name.empty()) continue;
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        std::string all;
        for (const std::string& k : known) all += (all.empty() ? "" : ", ") + k;
        throw PackError("--allow: no command family '" + name + "' (the families: " + all + ")");
      }
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "\n") + n;
  return out;
}

struct Options {
  std::vector<std::string> allow;
  bool allowGiven = false;
  std::string listen;
  std::string movie, settings, runtime, output, listFile;
  std::vector<std::pair<std::string, std::string>> resources;  // name, file
  std::string icon;  // the application icon file
};

int run(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      inlineValue = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) throw PackError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--movie") {
      o.movie = value();
    } else if (arg == "--settings") {
      o.settings = value();
    } else if (arg == "--runtime") {
      o.runtime = value();
    } else if (arg == "-o" || arg == "--output") {
      o.output = value();
    } else if (arg == "--allow") {
      o.allow.push_back(value());
      o.allowGiven = true;
    } else if (arg == "--listen") {
      o.listen = value();
      in_addr parsed{};
      if (::inet_pton(AF_INET, o.listen.c_str(), &parsed) != 1)
        throw PackError("--listen needs an IPv4 address such as 127.0.0.1, not '" + o.listen + "'");
    } else if (arg == "--list") {
      o.listFile = value();
    } else if (arg == "--about-bmp") {
      o.resources.emplace_back(res::kAboutBmp, value());
    } else if (arg == "--about-txt") {
      o.resources.emplace_back(res::kAboutTxt, value());
    } else if (arg == "--about-swf") {
      o.resources.emplace_back(res::kAboutSwf, value());
    } else if (arg == "--icon") {
      o.icon = value();
    } else if (arg == "--resource") {
      const std::string pair = value();
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) throw PackError("--resource needs NAME=FILE, not " + pair);
      o.resources.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else {
      throw PackError("unknown argument " + arg + " (see --help)");
    }
  }
  if (!o.listFile.empty()) return list(o.listFile);
  if (o.movie.empty()) throw PackError("--movie is required (see --help)");
  if (o.settings.empty()) throw PackError("--settings is required (see --help)");
  if (o.output.empty()) throw PackError("-o OUTPUT is required (see --help)");
  if (o.runtime.empty()) o.runtime = defaultRuntime();

  res::ArchiveWriter writer;
  auto add = [&](const std::string& name, std::string data) {
    if (!validResourceName(name)) {
      throw PackError("bad resource name '" + name + "' (letters, digits, _ . - only)");
    }
    try {
      writer.add(std::string(res::kRcData), name, std::move(data));
    } catch (const std::invalid_argument& e) {
      throw PackError(e.what());
    }
  };
  std::string movie = readFile(o.movie, "movie");
  checkMovie(movie, o.movie);
  add(std::string(res::kFlashRes), std::move(movie));
  add(std::string(res::kIniRes), readFile(o.settings, "settings record"));
  for (const auto& [name, file] : o.resources) {
    if (res::equalsIgnoreCase(name, res::kAllowRes) || res::equalsIgnoreCase(name, res::kListenRes))
      throw PackError("the resource name " + name + " is the packer's own (use --allow)");
    add(name, readFile(file, "resource " + name));
  }
  if (!o.icon.empty()) {
    std::string icon = readFile(o.icon, "icon");
    checkIcon(icon, o.icon);
    writer.add(std::string(res::kGroupIcon), std::string(res::kMainIcon), std::move(icon));
  }

  std::string runtime = readFile(o.runtime, "runtime");
  if (runtime.compare(0, 4,
                      "\x7f"
                      "ELF") != 0) {
    throw PackError("runtime " + o.runtime + " is not an executable program");
  }
  // A runtime that was packed before keeps only its program part.
  res::ResourceArchive old;
  try {
    old = res::ResourceArchive::fromBytes(runtime, o.runtime);
  } catch (const res::ArchiveError& e) {
    throw PackError(std::string("runtime carries a damaged archive: ") + e.what());
  }
  if (o.allowGiven) add(std::string(res::kAllowRes), allowedFamilies(o.allow, o.runtime));
  if (!o.listen.empty()) add(std::string(res::kListenRes), o.listen);
  runtime.resize(static_cast<size_t>(old.executableSize()));
  runtime += writer.build(runtime.size());
  writeExecutable(o.output, runtime);
  if (vantorel::chooseRunMode({}, o.output) == vantorel::RunMode::None) {
    std::cerr << "vantorel-pack: warning: " << o.output
              << " will start nothing: name it without an extension, ending in exe for an "
                 "application or in scr for a screen saver\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-pack: " << e.what() << "\n";
    return 1;
  }
}
