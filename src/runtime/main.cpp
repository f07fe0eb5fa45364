// vantorel: the runtime. A packed movie executable is a copy of this program
// with the movie and its settings appended.

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "bridge/dispatcher.h"
#include "platform/desktop/app_icon.h"
#include "platform/resources/resource_archive.h"
#include "runtime/about_window.h"
#include "runtime/families.h"
#include "runtime/host_window.h"
#include "runtime/preview_window.h"
#include "runtime/run_mode.h"
#include "runtime/single_instance.h"

namespace {

std::string executablePath() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

void printUsage() {
  std::puts(
      "Usage: vantorel [/S | /C | /P <window id>]\n"
      "       vantorel --list-commands [--verbose] | --list-families | --reference | --help\n"
      "\n"
      "Plays the movie packed into this executable (see vantorel-pack).\n"
      "  /S                full-screen screen-saver play\n"
      "  /C, -C            the configuration (about) window\n"
      "  /P <window id>    the preview inside another window\n"
      "  --list-commands   print the name of every command; with --verbose also\n"
      "                    its family and the source file of its handler\n"
      "  --list-families   print the command families (what vantorel-pack --allow names)\n"
      "  --reference       print the command reference (Markdown)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string first = argv[1];
    if (first == "--list-commands") {
      const bool verbose = argc > 2 && std::strcmp(argv[2], "--verbose") == 0;
      std::fputs(vantorel::commandListing(vantorel::referenceTable(), verbose).c_str(), stdout);
      return 0;
    }
    if (first == "--list-families") {
      for (const vantorel::Family* f : vantorel::allFamilies()) std::puts(f->name.c_str());
      return 0;
    }
    if (first == "--reference") {
      std::fputs(vantorel::commandReference(vantorel::referenceTable()).c_str(), stdout);
      return 0;
    }
    if (first == "--help") {
      printUsage();
      return 0;
    }
  }

  const std::string exe = executablePath();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const vantorel::RunMode mode = vantorel::chooseRunMode(arguments, exe);
  if (mode == vantorel::RunMode::None) return 0;

  QApplication app(argc, argv);
  const std::string programName = vantorel::programBaseName(exe);
  QApplication::setApplicationName(QString::fromStdString(programName));

  vantorel::SingleInstance instance(programName);
  if (!instance.acquire()) {
    instance.notifyFirst();
    return 0;
  }

  auto archive = std::make_shared<vantorel::resources::ResourceArchive>();
  try {
    *archive = vantorel::resources::ResourceArchive::fromOwnExecutable();
  } catch (const std::exception& e) {
    // A damaged package still opens its window; creation reports the
    // missing resources.
    vantorel::reportApplicationError(e.what());
  }
  // Every window of the program, boxes included, shows the program's icon.
  QApplication::setWindowIcon(vantorel::platform::programIcon(*archive));

  switch (mode) {
    case vantorel::RunMode::Application:
    case vantorel::RunMode::ScreenSaver: {
      vantorel::HostWindow window(archive, mode, arguments);
      window.create();
      if (mode == vantorel::RunMode::ScreenSaver)
        window.showFullScreen();
      else
        window.show();
      return app.exec();
    }
    case vantorel::RunMode::Configure: {
      vantorel::AboutWindow window(archive);
      window.show();
      return app.exec();
    }
    case vantorel::RunMode::Preview: {
      vantorel::PreviewWindow window(archive, arguments);
      window.start();
      return app.exec();
    }
    case vantorel::RunMode::None:
      break;
  }
  return 0;
}
