#pragma once
// MySQL and MariaDB servers through MariaDB Connector/C: one current client,
// one statement at a time, the last result kept whole on our side so that
// its rows stay readable by number (also after the client is closed).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "bridge/job_queue.h"

struct st_mysql;

namespace vantorel {

class MysqlState : public FamilyState {
 public:
  MysqlState();
  ~MysqlState() override;

  // Every use of the client runs as a job here, off the window's thread.
  JobQueue jobs;

  // The rows of the last successful statement; nullopt after a failed one.
  struct Result {
    std::vector<std::vector<std::optional<std::string>>> rows;
    size_t row = 0;  // the current row
  };

  // The following are touched by jobs only.
  st_mysql* client = nullptr;
  bool connected = false;
  std::string lastError;
  std::optional<Result> result;

  // Closes the current client (COM_QUIT when connected) and frees it.
  void closeClient();
  void stop() override;

 private:
  std::atomic<int> socket_{-1};
  friend struct MysqlJobs;
};

void addMysqlCommands(CommandTable& table, MysqlState& state);
const Family& mysqlFamily();

}  // namespace vantorel
