/*
 * Gathers machine facts from POSIX and Linux sources: the host name, the password database, the
 * root file system's device and UUID, the time-stamp counter or kernel CPU figures, sysinfo
 * memory, name resolution, the interface list and proxy environment variables. Owner, company and
 * program folder ask the registry store first through machineString and fall back to system values
 * when it has nothing. Failures come back as an empty string, zero or nothing rather than as
 * exceptions.
 */
#include "platform/system/system_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <QLocale>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
// Only x86 builds time the clock with the time-stamp counter; others go straight to the kernel's
// figures.
#define VANTOREL_HAVE_TSC 1
#endif

#include "platform/registry/registry_store.h"

namespace vantorel::sysinfo {

namespace {

constexpr const char* kNtVersionKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";

// A string value from HKEY_LOCAL_MACHINE; nothing when the store has none
// (or cannot be read: a start-up value is then simply not overridden).
std::optional<std::string> machineString(RegistryStore* store, const char* key, const char* name) {
  if (!store) return std::nullopt;
  try {
    const auto k = store->openKey(RegistryRoot::LocalMachine, key);
    if (!k) return std::nullopt;
    const auto v = store->value(*k, name);
    // Only String and ExpandString values count; a value of another type under the same name is
    // treated as absent.
    if (!v || (v->type != RegistryType::String && v->type != RegistryType::ExpandString))
      return std::nullopt;
    return v->text();
  } catch (const RegistryError&) {
    return std::nullopt;
  }
}

bool startsWith(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 can only match at the start, so this tests a prefix
  // without scanning the whole text.
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::string computerName() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer leaves a terminating zero even when the name is
  // cut short.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string computerOwner(RegistryStore* store) {
  if (auto v = machineString(store, kNtVersionKey, "RegisteredOwner")) return *v;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_gecos)
    return "";
  std::string gecos = found->pw_gecos;
  // With no comma, find gives npos and the whole field is kept; "Full Name,Room 12" gives "Full
  // Name".
  return gecos.substr(0, gecos.find(','));
}

std::string computerCompany(RegistryStore* store) {
  return machineString(store, kNtVersionKey, "RegisteredOrganization").value_or("");
}

std::string programFilesFolder(RegistryStore* store) {
  return machineString(store, kVersionKey, "ProgramFilesDir").value_or("/opt");
}

std::string languageName() {
  const QLocale locale = QLocale::system();
  // The C locale speaks the English of the United States.
  if (locale.language() == QLocale::C) return "English (United States)";
  return (QLocale::languageToString(locale.language()) + " (" +
          QLocale::territoryToString(locale.territory()) + ")")
      .toStdString();
}

std::optional<uint32_t> volumeSerial() {
  struct stat root {};
  if (stat("/", &root) == 0) {
    std::error_code ec;
    // Each by-uuid entry points at a block device; the one whose device number equals the device
    // holding / names the root file system. The error_code form lets a missing directory simply
    // end the loop.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-uuid", ec)) {
      struct stat dev {};
      if (stat(entry.path().c_str(), &dev) != 0 || !S_ISBLK(dev.st_mode) ||
          dev.st_rdev != root.st_dev)
        continue;
      std::string hex;
      // Dashes are dropped and the first 8 hex digits read, so a UUID beginning 1a2b3c4d-5e6f
      // gives 0x1A2B3C4D.
      for (char c : entry.path().filename().string())
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
      if (hex.size() >= 8) return static_cast<uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
    }
  }
  struct statvfs fs {};
  // A zero file system id counts as unreadable; otherwise its low 32 bits are used.
  if (statvfs("/", &fs) == 0 && fs.f_fsid != 0) return static_cast<uint32_t>(fs.f_fsid);
  return std::nullopt;
}

std::string serialText(std::optional<uint32_t> serial, bool upperCase) {
  // E.g. 0x1A2B3C4D gives "1A2B-3C4D"; no serial formats as zero, "0000-0000".
  const uint32_t n = serial.value_or(0);
  char text[16];
  std::snprintf(text, sizeof text, upperCase ? "%04X-%04X" : "%04x-%04x", (n >> 16) & 0xFFFF,
                n & 0xFFFF);
  return text;
}

std::string hdSerialText(bool upperCase) {
  return serialText(volumeSerial(), upperCase);
}

double cpuSpeedMHz() {
#ifdef VANTOREL_HAVE_TSC
  // Time-stamp ticks over a measured half second. Dividing by the time that
  // really passed keeps a late wake-up from inflating the clock.
  using Clock = std::chrono::steady_clock;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto t0 = Clock::now();
  const uint64_t c0 = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t c1 = __rdtsc();
  const auto t1 = Clock::now();
  const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
  // Ticks per microsecond equal MHz: 1.5e9 ticks over 500000 microseconds gives 3000.
  if (us > 0) return static_cast<double>(c1 - c0) / us;
#endif
  // Without a time-stamp counter: the kernel's figure.
  std::ifstream maxFreq("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  double khz = 0;
  // The kernel's maximum frequency is in kHz, e.g. 3600000 gives 3600 MHz; the first "cpu MHz"
  // line of /proc/cpuinfo is the next choice, and 0 means neither was found.
  if (maxFreq >> khz && khz > 0) return khz / 1000.0;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (startsWith(line, "cpu MHz")) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return std::atof(line.c_str() + colon + 1);
    }
  }
  return 0;
}

uint64_t totalMemoryBytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

std::string generalNumberText(double value, char decimalSeparator) {
  char text[64];
  // %.15G drops trailing zeros and the point for whole numbers and switches to an exponent for
  // large or tiny values: 3 gives "3", 0.25 gives "0.25", 1e20 gives "1E+20".
  std::snprintf(text, sizeof text, "%.15G", value);
  std::string s = text;
  for (char& c : s)
    if (c == '.') c = decimalSeparator;
  return s;
}

std::string hostAddress() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return "";
  std::string last;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    // Each entry overwrites the one before, so the final address in resolver order is kept.
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) last = text;
  }
  freeaddrinfo(list);
  return last;
}

ConnectionState connectionState() {
  ConnectionState state;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // The list holds one entry per address; interfaces that are loopback, down or not running
      // are skipped, and entries of other families such as link-layer ones are dropped below.
      if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP) ||
          !(a->ifa_flags & IFF_RUNNING))
        continue;
      const int family = a->ifa_addr->sa_family;
      if (family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;  // every link has one
      } else if (family != AF_INET) {
        continue;
      }
      const std::string name = a->ifa_name ? a->ifa_name : "";
      // The name prefix alone decides modem over LAN; any other qualifying interface sets lan.
      if (startsWith(name, "ppp") || startsWith(name, "wwan") || startsWith(name, "wwp"))
        state.modem = true;
      else
        state.lan = true;
    }
    freeifaddrs(list);
  }
  for (const char* var :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(var);
    if (v && *v) state.proxy = true;
  }
  return state;
}

std::string connectionKindText(const ConnectionState& state) {
  // A proxy alone, with no interface up, still reads "Not connected".
  if (!state.connected()) return "Not connected";
  std::string text;
  // Each later test overwrites the text, so LAN plus proxy gives "Proxy server configured".
  if (state.lan) text = "Connected through LAN";
  if (state.modem) text = "Connected through Modem";
  if (state.proxy) text = "Proxy server configured";
  return text;
}

}  // namespace vantorel::sysinfo
