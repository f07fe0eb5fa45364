// Packed executables with damaged resource archives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/resources/resource_archive.h"

// Builds an archive from the input and looks up one resource; any std::exception from either step
// is swallowed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto archive = vantorel::resources::ResourceArchive::fromBytes(
        std::string_view(reinterpret_cast<const char*>(data), size));
    archive.find("RT_RCDATA", "FLASHRES");
  } catch (const std::exception&) {
  }
  return 0;
}
