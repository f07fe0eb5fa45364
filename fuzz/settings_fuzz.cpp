// Settings records and movie headers as a package may carry them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "bridge/convert.h"
#include "runtime/movie_file.h"
#include "runtime/settings_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // As the host window reads it: through the code-page reading first.
  vantorel::applySettingsRecord(vantorel::splitRecordLines(vantorel::ansiText(text)), {100, 100});
  char path[] = "/tmp/vantorel-fuzz-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
  }
  close(fd);
  try {
    vantorel::readFrameSize(path);
  } catch (const std::exception&) {
  }
  unlink(path);
  return 0;
}
