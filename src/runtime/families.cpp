#include "runtime/families.h"

#include "commands/data/localdb/localdb_commands.h"
#include "commands/data/mysql/mysql_commands.h"
#include "commands/devices/joystick/joystick_commands.h"
#include "commands/devices/serial/serial_commands.h"
#include "commands/imaging/capture/capture_commands.h"
#include "commands/imaging/swfwriter/swfwriter_commands.h"
#include "commands/media/browser/browser_commands.h"
#include "commands/media/controls/controls_commands.h"
#include "commands/media/player/player_commands.h"
#include "commands/network/ftp/ftp_commands.h"
#include "commands/network/ftpclient/ftpclient_commands.h"
#include "commands/network/http/http_commands.h"
#include "commands/network/httpserver/httpserver_commands.h"
#include "commands/network/mail/mail_commands.h"
#include "commands/network/tftp/tftp_commands.h"
#include "commands/network/udp/udp_commands.h"
#include "commands/system/control/control_commands.h"
#include "commands/system/files/file_commands.h"
#include "commands/system/info/info_commands.h"
#include "commands/system/process/process_commands.h"
#include "commands/system/registry/registry_commands.h"
#include "commands/system/scripts/scripts_commands.h"
#include "commands/system/text/text_commands.h"
#include "commands/window/chrome_host.h"
#include "commands/window/dialogs/dialogs.h"
#include "commands/window/menus/menus.h"
#include "commands/window/window_commands.h"
#include "commands/window/window_host.h"

namespace vantorel {

const std::vector<const Family*>& allFamilies() {
  static const std::vector<const Family*> families = {
      // One line a family, so that adding one touches one line.
      &windowFamily(),
      &menusFamily(),
      &dialogsFamily(),
      &filesFamily(),
      &textFamily(),
      &infoFamily(),
      &processFamily(),
      &registryFamily(),
      &scriptsFamily(),
      &controlFamily(),
      &serialFamily(),
      &joystickFamily(),
      &udpFamily(),
      &httpFamily(),
      &captureFamily(),
      &swfwriterFamily(),
      &httpServerFamily(),
      &tftpFamily(),
      &ftpFamily(),
      &ftpClientFamily(),
      &playerFamily(),
      &browserFamily(),
      &controlsFamily(),
      &localdbFamily(),
      &mysqlFamily(),
      &mailFamily(),
  };
  return families;
}


CommandTable referenceTable() {
  static DetachedWindowHost host;
  static FamilyContext context = [] {
    FamilyContext c;
    c.provide<WindowHost>(host);
    return c;
  }();
  static FamilySet families(allFamilies(), context);
  CommandTable table;
  families.addRows(table);
  return table;
}

}  // namespace vantorel
