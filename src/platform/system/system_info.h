#pragma once
// Facts about this machine, in the forms the movie sees them. The host
// window's start-up values and the system information commands both use
// these, so a value reads the same either way.

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel {

class RegistryStore;

namespace sysinfo {

// ---- start-up values ----

// The host name (whole: Linux host names may be longer than 15 characters).
std::string computerName();
// "RegisteredOwner" from the registry store, else the user's full name from
// the password database (its first comma-separated field), else "".
std::string computerOwner(RegistryStore* store);
// "RegisteredOrganization" from the registry store, else "".
std::string computerCompany(RegistryStore* store);
// "ProgramFilesDir" from the registry store, else "/opt".
std::string programFilesFolder(RegistryStore* store);
inline std::string windowsFolder() {
  return "/usr";
}
inline std::string systemFolder() {
  return "/usr/bin";
}
// Linux is none of the Windows versions the movie can ask about.
inline std::string windowsVersionShort() {
  return "";
}
inline std::string windowsVersionDetailed() {
  return "MS OS unknown";
}
inline std::string servicePack() {
  return "";
}
inline std::string versionClass() {
  return "other";
}
// The system locale's language and country, e.g. "English (United States)".
std::string languageName();

// The 32-bit serial of the root file system: the first 32 bits of its UUID,
// else its statvfs id; nothing when neither can be read.
std::optional<uint32_t> volumeSerial();
// "XXXX-XXXX", high 16 bits first, four hexadecimal digits each; "0000-0000"
// when the serial cannot be read.
std::string hdSerialText(bool upperCase = true);
std::string serialText(std::optional<uint32_t> serial, bool upperCase = true);

// ---- measurements ----

// The processor clock in MHz, measured over half a second.
double cpuSpeedMHz();
// Physical memory in bytes.
uint64_t totalMemoryBytes();
// Text of a number as the platform's general floating-point format gives it:
// up to 15 significant digits, no separator for whole numbers.
std::string generalNumberText(double value, char decimalSeparator = '.');
// The last IPv4 address the host name resolves to, dotted; "" when none.
std::string hostAddress();

// ---- connectivity ----

struct ConnectionState {
  bool modem = false;  // a ppp or wwan interface is up
  bool lan = false;    // another non-loopback interface is up with an address
  bool proxy = false;  // a proxy is set in the environment
  bool connected() const { return modem || lan; }
};
ConnectionState connectionState();
// "Connected through LAN" / "... Modem" / "Proxy server configured" (later
// tests win), "Not connected".
std::string connectionKindText(const ConnectionState& state);

}  // namespace sysinfo
}  // namespace vantorel
