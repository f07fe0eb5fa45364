// LIST replies as an FTP server may send them, read with every server type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/network/ftpclient/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto type : {vantorel::ftp::ServerType::AutoDetect, vantorel::ftp::ServerType::MSFTP})
    vantorel::ftp::parseListing(text, type, {2026, 2, 29});
  return 0;
}
