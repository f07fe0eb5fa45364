#include "runtime/families.h"

#include "commands/devices/joystick/joystick_commands.h"
#include "commands/devices/serial/serial_commands.h"
#include "commands/network/udp/udp_commands.h"
#include "commands/system/control/control_commands.h"
#include "commands/system/files/file_commands.h"
#include "commands/system/info/info_commands.h"
#include "commands/system/process/process_commands.h"
#include "commands/system/registry/registry_commands.h"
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
      &controlFamily(),
      &serialFamily(),
      &joystickFamily(),
      &udpFamily(),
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
