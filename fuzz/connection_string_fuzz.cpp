// ADO connection strings as a movie may send them: reading never fails
// other than with CommandError, and an ODBC string built from the fields
// reads back as the same fields (no value can add a property).
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/errors.h"
#include "commands/data/localdb/connection_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace vantorel::localdb;
  Fields fields;
  try {
    fields = parseConnectionString(text);
    adoDataSource(text);
  } catch (const vantorel::CommandError&) {
  }
  Fields kept;
  for (const auto& f : fields)
    // Keys are written as they are; only those ODBC can carry are compared.
    if (f.first.find_first_of("={}; \t\r\n\"'") == std::string::npos) kept.push_back(f);
  try {
    if (parseConnectionString(odbcConnectionString(kept)) != kept) __builtin_trap();
  } catch (const vantorel::CommandError&) {
    __builtin_trap();
  }
  return 0;
}
