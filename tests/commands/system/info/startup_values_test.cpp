/*
 * Checks the sysinfo startup values. Owner, company and program folder are taken from a
 * RegistryStore when it holds a string value for them, and from system facts otherwise. The folder
 * texts, version texts and host name are fixed or come from the system. The language name is
 * checked by running this same test binary again as a child under each chosen locale and reading
 * the name the disabled probe prints.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>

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
  // The expected owner is the first comma-separated field of the passwd comment field, with a null
  // field read as empty, so "Full Name,Room 1" expects "Full Name".
  const std::string gecos = me->pw_gecos ? me->pw_gecos : "";
  EXPECT_EQ(sysinfo::computerOwner(&store), gecos.substr(0, gecos.find(',')));
  EXPECT_EQ(sysinfo::computerCompany(&store), "");
  EXPECT_EQ(sysinfo::programFilesFolder(&store), "/opt");
  // A null store is accepted and gives the same default as an empty store.
  EXPECT_EQ(sysinfo::programFilesFolder(nullptr), "/opt");

  const RegistryKey nt = store.createKey(RegistryRoot::LocalMachine,
                                         "Software\\Microsoft\\Windows NT\\CurrentVersion");
  store.setValue(nt, "RegisteredOwner", RegistryValue::string("Ada Owner"));
  store.setValue(nt, "RegisteredOrganization", RegistryValue::string("Example Ltd"));
  const RegistryKey win =
      store.createKey(RegistryRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion");
  store.setValue(win, "ProgramFilesDir", RegistryValue::string("/srv/programs"));
  // Once these string values exist under LocalMachine, each answer comes from the store rather
  // than from the system.
  EXPECT_EQ(sysinfo::computerOwner(&store), "Ada Owner");
  EXPECT_EQ(sysinfo::computerCompany(&store), "Example Ltd");
  EXPECT_EQ(sysinfo::programFilesFolder(&store), "/srv/programs");
  // A value of the wrong type is no override.
  store.setValue(win, "ProgramFilesDir", RegistryValue::dword(1));
  // setValue replaces the string stored under the same name, so after the dword the lookup falls
  // back to "/opt".
  EXPECT_EQ(sysinfo::programFilesFolder(&store), "/opt");
}

TEST(StartupValues, FixedTextsOfALinuxSystem) {
  EXPECT_EQ(sysinfo::windowsFolder(), "/usr");
  EXPECT_EQ(sysinfo::systemFolder(), "/usr/bin");
  EXPECT_EQ(sysinfo::windowsVersionShort(), "");
  EXPECT_EQ(sysinfo::windowsVersionDetailed(), "MS OS unknown");
  EXPECT_EQ(sysinfo::servicePack(), "");
  char host[256] = {};
  // One byte is held back and the buffer starts zeroed, so the name stays terminated even if
  // gethostname truncates it.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(sysinfo::computerName(), host);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// Run by the test below in a fresh process, whose locale comes from its
// environment: prints the language name.
TEST(LanguageProbe, DISABLED_Print) {
  std::printf("[%s]\n", sysinfo::languageName().c_str());
}

TEST(StartupValues, LanguageNameFollowsTheLocale) {
  char exe[4096];
  // readlink does not add a terminator, so one byte is kept free and the NUL is written by hand
  // once n is known to be positive.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  struct Case {
    const char* locale;
    const char* name;
  };
  const Case cases[] = {{"C", "English (United States)"},
                        {"de_DE.UTF-8", "German (Germany)"},
                        {"en_GB.UTF-8", "English (United Kingdom)"},
                        {"pt_BR", "Portuguese (Brazil)"}};
  for (const Case& c : cases) {
    // LANGUAGE and LC_NUMERIC are removed so only LC_ALL and LANG decide. The path is
    // single-quoted for the shell, and the filter makes the disabled probe the only test the child
    // runs.
    const std::string command = std::string("env -u LANGUAGE -u LC_NUMERIC LC_ALL=") + c.locale +
                                " LANG=" + c.locale + " '" + exe +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=LanguageProbe.DISABLED_Print";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, out)) text += buffer;
    pclose(out);
    // The probe prints its answer between brackets, so the check cannot match some other part of
    // the child's gtest output. On failure the locale and the full output are shown.
    EXPECT_NE(text.find(std::string("[") + c.name + "]"), std::string::npos) << c.locale << ":\n"
                                                                             << text;
  }
}

}  // namespace
}  // namespace vantorel
