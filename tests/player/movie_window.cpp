// Plays a movie in the real player widget, as the runtime's window does,
// until the movie traces "done" (or a minute passes), for tests that watch
// the widget from outside its process: what it sends to an audio server,
// how it fares without one. Prints each trace, each engine log line with
// "log: " before it, and at the end "audio: on" or "audio: off" (whether
// the widget found an audio output).

#include <QApplication>
#include <QTimer>
#include <iostream>
#include <string>

#include "player/widget/player_widget.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " MOVIE\n";
    return 2;
  }
  vantorel::player::PlayerWidget widget;
  widget.setTraceHandler([](const std::string& text) {
    std::cout << text << '\n' << std::flush;
    if (text == "done") QTimer::singleShot(0, qApp, &QApplication::quit);
  });
  widget.setLogHandler([](const std::string& text) {
    std::cout << "log: " << text << '\n' << std::flush;
  });
  widget.resize(200, 150);
  widget.show();
  widget.setMovie(argv[1]);
  QTimer::singleShot(60000, &app, &QApplication::quit);
  app.exec();
  std::cout << "audio: " << (widget.engine().stage().collectAudio ? "on" : "off") << '\n';
  return 0;
}
