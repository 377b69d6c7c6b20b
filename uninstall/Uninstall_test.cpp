/*
 * Runs the Uninstall program as a child process against a registry file in a temporary folder,
 * then checks its exit status, its standard error and the file afterwards. run points it at the
 * file through QV_REGISTRY_FILE and keeps only standard error.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "common/testing/TempDir.h"
#include "desktop_common/Pop3RegUtils.h"

namespace desktop {
namespace {

// run starts Uninstall on the registry file; its exit status and standard error.
std::pair<int, std::string> run(const std::string& registryFile) {
  ::setenv("QV_REGISTRY_FILE", registryFile.c_str(), 1);
  // The order of the redirections matters: 2>&1 sends standard error into the pipe, then
  // >/dev/null discards standard output, so the pipe carries only standard error.
  FILE* p = ::popen((std::string(QV_UNINSTALL) + " 2>&1 >/dev/null").c_str(), "r");
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  // A child that did not exit normally, for example one killed by a signal, gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Uninstall, PutsTheRedirectedAccountsBack) {
  common::testing::TempDir dir;
  const std::string plain =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001]\r\n"
      "\"POP3 Server\"=\"pop.x.org\"\r\n\"POP3 User Name\"=\"jane\"\r\n\"POP3 Port\"=dword:0000006e\r\n";
  RegistryFile reg(dir.write("HKCU.reg", plain));
  // The accounts are redirected first, so Uninstall has values to restore.
  ASSERT_TRUE(RedirectPop3Accounts(reg, 1110).ok);
  auto [status, err] = run(reg.path());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  // The account's own values come back as they were; the backups stay.
  EXPECT_EQ(dir.read("HKCU.reg").substr(0, plain.size()), plain);
}

TEST(Uninstall, ABadAccountIsSkippedAndOnlyAccountsStillRedirectedGoBack) {
  common::testing::TempDir dir;
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\";
  // Account 00000001 holds a dword where a string backup is expected. Account 00000002 is
  // redirected with string backups. Account 00000003 already names a server other than localhost,
  // so despite its backups it stays as it is.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n" + key + "00000001]\r\n"
      "\"POP3 Server\"=\"localhost\"\r\n\"POP3 User Name\"=\"ann!pop.a.org\"\r\n"
      "\"QV Server Backup\"=\"pop.a.org\"\r\n\"QV UserName Backup\"=dword:00000001\r\n\r\n" + key + "00000002]\r\n"
      "\"POP3 Server\"=\"localhost\"\r\n\"POP3 User Name\"=\"bob!pop.b.org\"\r\n"
      "\"QV Server Backup\"=\"pop.b.org\"\r\n\"QV UserName Backup\"=\"bob\"\r\n\r\n" + key + "00000003]\r\n"
      "\"POP3 Server\"=\"pop.new.example\"\r\n\"POP3 User Name\"=\"cy\"\r\n"
      "\"QV Server Backup\"=\"pop.old.example\"\r\n\"QV UserName Backup\"=\"cy\"\r\n";
  RegistryFile reg(dir.write("HKCU.reg", text));
  auto [status, err] = run(reg.path());
  // The status is 1 even though account 00000002 was restored.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Uninstall: Account '00000001' skipped: Invalid data type for 'QV UserName Backup'\n");
  RegistryData d = *reg.read();
  const std::string accounts(kAccountsKey);
  EXPECT_EQ(d.readString(accounts + "\\00000001", "POP3 Server"), "localhost");
  EXPECT_EQ(d.readString(accounts + "\\00000002", "POP3 Server"), "pop.b.org");
  EXPECT_EQ(d.readString(accounts + "\\00000002", "POP3 User Name"), "bob");
  EXPECT_EQ(d.readString(accounts + "\\00000003", "POP3 Server"), "pop.new.example");
  EXPECT_EQ(d.readString(accounts + "\\00000003", "POP3 User Name"), "cy");
}

TEST(Uninstall, AMissingStoreIsAFailureSaidOnStandardError) {
  common::testing::TempDir dir;
  // dir.file only builds a path, so no registry file exists.
  auto [status, err] = run(dir.file("HKCU.reg"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Uninstall: Registry Key '\\Software\\Microsoft\\Internet Account Manager\\Accounts' not found\n");
  // A failed run does not create the file.
  EXPECT_FALSE(dir.exists("HKCU.reg"));
}

}  // namespace
}  // namespace desktop
