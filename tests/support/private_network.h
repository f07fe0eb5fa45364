#pragma once
// Runs tests of this executable that need fixed, privileged ports (69, 80)
// inside a network namespace of their own, where only loopback exists: the
// ports are free there and nothing can leave the machine. The tests run
// there are named DISABLED_..., so a plain run passes over them and only
// this re-run (with --gtest_also_run_disabled_tests) runs them.

#include <QCoreApplication>
#include <QProcess>
#include <string>

namespace vantorel::testing {

struct PrivateRun {
  bool passed = false;
  std::string output;
};

// `filter`: a gtest filter naming the DISABLED_ tests to run.
inline PrivateRun runInPrivateNetwork(const std::string& filter) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("unshare", {"--net", "--fork", "--", "sh", "-c",
                      "ip link set lo up && ip addr add 127.0.0.2/32 dev lo && exec \"$0\" "
                      "--gtest_also_run_disabled_tests --gtest_filter=\"$1\"",
                      QCoreApplication::applicationFilePath(), QString::fromStdString(filter)});
  PrivateRun run;
  if (!p.waitForStarted()) {
    run.output = "unshare (package util-linux) is missing";
    return run;
  }
  p.waitForFinished(120000);
  run.output = p.readAll().toStdString();
  run.passed = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
               run.output.find("[  PASSED  ]") != std::string::npos &&
               run.output.find("[  PASSED  ] 0 tests") == std::string::npos;
  return run;
}

}  // namespace vantorel::testing
