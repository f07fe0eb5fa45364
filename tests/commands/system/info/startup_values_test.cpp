#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "platform/registry/registry_store.h"
#include "platform/system/system_info.h"

namespace vantorel {
namespace {

TEST(StartupValues, RegistryStoreOverridesTheSystemFacts) {
  QTemporaryDir dir;
  RegistryStore store(dir.path().toStdString() + "/r.sqlite");
  // Nothing stored: the system's own answers.
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  const std::string gecos = me->pw_gecos ? me->pw_gecos : "";
  EXPECT_EQ(sysinfo::computerOwner(&store), gecos.substr(0, gecos.find(',')));
  EXPECT_EQ(sysinfo::computerCompany(&store), "");
  EXPECT_EQ(sysinfo::programFilesFolder(&store), "/opt");
  EXPECT_EQ(sysinfo::programFilesFolder(nullptr), "/opt");

  const RegistryKey nt = store.createKey(RegistryRoot::LocalMachine,
                                         "Software\\Microsoft\\Windows NT\\CurrentVersion");
  store.setValue(nt, "RegisteredOwner", RegistryValue::string("Ada Owner"));
  store.setValue(nt, "RegisteredOrganization", RegistryValue::string("Example Ltd"));
  const RegistryKey win =
      store.createKey(RegistryRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion");
  store.setValue(win, "ProgramFilesDir", RegistryValue::string("/srv/programs"));
  EXPECT_EQ(sysinfo::computerOwner(&store), "Ada Owner");
  EXPECT_EQ(sysinfo::computerCompany(&store), "Example Ltd");
  EXPECT_EQ(sysinfo::programFilesFolder(&store), "/srv/programs");
  // A value of the wrong type is no override.
  store.setValue(win, "ProgramFilesDir", RegistryValue::dword(1));
  EXPECT_EQ(sysinfo::programFilesFolder(&store), "/opt");
}

TEST(StartupValues, FixedTextsOfALinuxSystem) {
  EXPECT_EQ(sysinfo::windowsFolder(), "/usr");
  EXPECT_EQ(sysinfo::systemFolder(), "/usr/bin");
  EXPECT_EQ(sysinfo::windowsVersionShort(), "");
  EXPECT_EQ(sysinfo::windowsVersionDetailed(), "MS OS unknown");
  EXPECT_EQ(sysinfo::servicePack(), "");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(sysinfo::computerName(), host);
}

}  // namespace
}  // namespace vantorel
