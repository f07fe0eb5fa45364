#pragma once
#include <stdexcept>
#include <string>

namespace vantorel {

// The one error a command throws; the error trap words the report.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vantorel
