/*
 * Exercises the package loader and the shell against real shared libraries from the build tree.
 * The loader tests check error texts, symbol names and that plug-in and test program resolve the
 * same framework instances. The shell tests start a demo server, write both settings files beside
 * the test executable and then drive TVKTShell in its normal order: settings, connection, main
 * form. The broker client and the package's variables are process-wide, so each test has to leave
 * them as the next one expects.
 */
#include "shell/VKTShell.h"

#include <dlfcn.h>
#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <string>

#include <gtest/gtest.h>

#include "ORB/kxORBServer.h"
#include "client/VKTClientRuntime.h"
#include "client/VKTDialog.h"
#include "client/VKTNodeSettings.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"
#include "platform/forms/Forms.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDialogCLX.h"
#include "testing/DemoServer.h"
#include "testing/ExecutableFolderFile.h"
#include "testing/TempDir.h"

namespace {

// An unset or empty VKT_BUILD_DIR falls back to the parent of the executable's folder.
std::string BuildDir() {
  const QByteArray dir = qgetenv("VKT_BUILD_DIR");
  return dir.isEmpty() ? QCoreApplication::applicationDirPath().toStdString() + "/.." : dir.toStdString();
}

std::string PluginFile() { return BuildDir() + "/reprint/libVKTReprintTick.so"; }

// Returns the message so that a test can compare it; "(no error)" makes a call that unexpectedly
// succeeds fail that comparison.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The file that defines the code or data at `address`.
std::string ObjectOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  const std::string f = info.dli_fname;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  return f.substr(f.rfind('/') + 1);
}

TEST(PackageLoader, APackageThatCannotBeLoadedOrLacksAnExportIsNamedWithTheSymbol) {
  TVKTPackage missing;
  // rfind with position 0 matches at the very start or not at all, which makes this a prefix
  // check. The text after the colon comes from dlerror and is left open.
  EXPECT_EQ(ErrorOf([&] {
              missing.Load("/nonexistent/libNothing.so");
            }).rfind("无法加载程序包 /nonexistent/libNothing.so: ", 0),
            0u);
  EXPECT_FALSE(missing.Loaded());

  // A library that loads but is no plug-in package.
  TVKTPackage other;
  // This file passes dlopen, so the errors below come from the symbol lookup. FormClass appends
  // "Class" before looking up, hence the longer name in its message.
  const std::string rtl = BuildDir() + "/platform/rtl/libvkt_rtl.so";
  ASSERT_NO_THROW(other.Load(rtl));
  EXPECT_EQ(ErrorOf([&] { other.FormClass("uUIReprintTicket", "TUIReprintTicket"); }),
            "程序包 " + rtl + " 中没有 uUIReprintTicket.TUIReprintTicketClass");
  EXPECT_EQ(ErrorOf([&] { other.Variable("uUIReprintTicket", "UIReprintTicket"); }),
            "程序包 " + rtl + " 中没有 uUIReprintTicket.UIReprintTicket");
  // The numbers are the lengths of the names that follow them: 16 for the unit, 15 for the
  // variable.
  EXPECT_EQ(TVKTPackage::SymbolName("uUIReprintTicket", "UIReprintTicket"), "_ZN16uUIReprintTicket15UIReprintTicketE");
}

TEST(PackageLoader, ThePluginSharesTheShellsBrokerClientRuntimeRegistryAndDialog) {
  TVKTPackage package;
  ASSERT_NO_THROW(package.Load(PluginFile())) << PluginFile();
  // Through the package's handle, every process-wide instance resolves to
  // the very function or variable the shell uses, in the framework's
  // shared libraries: there is one of each in the process.
  struct Shared {
    // Functions are listed under their mangled C++ names; MessageDialog is a global variable,
    // whose name is not mangled.
    const char* symbol;
    const void* here;
    const char* library;
  } const shared[] = {
      {"_Z3ORBv", reinterpret_cast<const void*>(&ORB), "libvkt_client.so"},
      {"_Z13ClientRuntimev", reinterpret_cast<const void*>(&ClientRuntime), "libvkt_client.so"},
      {"_Z11ORBMetaListv", reinterpret_cast<const void*>(&ORBMetaList), "libvkt_orb.so"},
      {"MessageDialog", static_cast<const void*>(&MessageDialog), "libvkt_client.so"},
  };
  for (const Shared& s : shared) {
    SCOPED_TRACE(s.symbol);
    // dlsym on a handle also searches the libraries the package depends on, so a symbol the
    // package does not define itself is still found.
    void* there = dlsym(package.Handle(), s.symbol);
    ASSERT_NE(there, nullptr) << dlerror();
    EXPECT_EQ(there, s.here);
    EXPECT_EQ(ObjectOf(there), s.library);
  }
  EXPECT_EQ(ORB(), ORB());

  // The package exports its six variables and the main form's class
  // reference under their unit-qualified names.
  QProcess nm;
  // Lists the dynamic symbols the package itself defines, demangled. The searches below include
  // the space before a name and the newline after it, so a longer name that merely contains it
  // does not match.
  nm.start(QStringLiteral("nm"),
           {QStringLiteral("-DC"), QStringLiteral("--defined-only"), QString::fromStdString(PluginFile())});
  ASSERT_TRUE(nm.waitForFinished(10000));
  const std::string exports = nm.readAllStandardOutput().toStdString();
  for (const char* name :
       {"uUIReprintTicket::UIReprintTicket", "uCDReprintTicket::CDReprintTicket", "uUIReGroundSearch::UIReGroundSearch",
        "uCDReGroundSearch::CDReGroundSearch", "uUIReGroundOrderSearch::UIReGroundOrderSearch",
        "uCDReGroundOrderSearch::CDReGroundOrderSearch", "uUIReprintTicket::TUIReprintTicketClass"})
    EXPECT_NE(exports.find(std::string(" ") + name + "\n"), std::string::npos) << name;
  // ... and defines none of the framework's instances itself.
  EXPECT_EQ(exports.find(" ORB()\n"), std::string::npos);
  EXPECT_EQ(exports.find(" ClientRuntime()\n"), std::string::npos);
}

// The shell on the demo server: settings and node settings beside the test
// program, the plug-in loaded from the build tree.
class ShellOnDemo : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs.
    if (DemoServer::Binary().empty()) GTEST_SKIP() << "vkt-appserver is not built";
    ASSERT_TRUE(server_.Start(tmp_.File("demo.sqlite"))) << server_.Error();
    // The server has to be started first, because its port goes into the node settings that
    // Connect reads.
    node_.Write("[NODE]\nCODE=01\nSERVER=127.0.0.1\nPORT=" + std::to_string(server_.Port()) + "\n");
    shell_settings_.Write(
        "[CONTEXT]\nLoginNodeCode=01\nLoginGroupCode=G0101\nLoginUserCode=U0001\nLoginUserLevel=N\n"
        "LoginNodeName=中心售票站\nLoginOwnerName=KWTF\nTerminalCode=T0001\n"
        "[PACKAGE]\nFile=" +
        PluginFile() + "\n");
  }
  // The broker client outlives the fixture, so the connection is dropped here rather than carried
  // into the next test.
  void TearDown() override { ORB()->SetConnected(false); }

  // Cancels the performance chooser that the main form opens when shown.
  static void CancelChooserWhenShown(int tries = 400) {
    // Looks every 10 ms and re-arms itself until the chooser is the active modal window; 400
    // retries give up after about four seconds. It must be armed before OpenMainForm, since the
    // chooser opens while that call shows the form.
    QTimer::singleShot(10, [tries] {
      QWidget* w = QApplication::activeModalWidget();
      if (w && w->objectName() == QStringLiteral("UIReGroundSearch")) {
        w->close();
        return;
      }
      if (tries > 0) CancelChooserWhenShown(tries - 1);
    });
  }

  // Members are destroyed in reverse order, so the server goes before the folder that holds its
  // database.
  TestTempDir tmp_;
  DemoServer server_;
  ExecutableFolderFile node_{TVKTNodeSettings::SettingsFileName()};
  ExecutableFolderFile shell_settings_{ShellSettingsFileName()};
};

TEST_F(ShellOnDemo, OpensTheMainFormWithTheOperatorsContextAndTheFormFreesEverythingWhenClosed) {
  TVKTShell shell;
  shell.LoadSettings();
  EXPECT_TRUE(shell.Context().InShellForm());
  ASSERT_TRUE(shell.Connect());
  bool closed = false;
  shell.MainFormClosed = [&] { closed = true; };

  CancelChooserWhenShown();
  TForm* form = shell.OpenMainForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(shell.MainFormVariable(), form);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Caption(), "申请重打票");
  auto* snap_in = dynamic_cast<TVKTCSnapIn*>(form->FindComponent("SnapIn"));
  ASSERT_NE(snap_in, nullptr);
  EXPECT_EQ(snap_in->Context(), shell.Context().AsString());

  // Variable gives the address of the exported pointer; reading through it on each call lets the
  // same helper check the value before and after the form is closed.
  auto variable = [&](const char* unit, const char* name) {
    return *static_cast<void**>(shell.Package().Variable(unit, name));
  };
  EXPECT_NE(variable("uCDReprintTicket", "CDReprintTicket"), nullptr);
  EXPECT_NE(variable("uUIReGroundSearch", "UIReGroundSearch"), nullptr);  // the chooser shown and cancelled

  form->Close();
  // No event loop runs in the test, so pending deferred deletions are delivered by hand.
  // MainFormClosed depends on the form's destroyed signal and would not be called while the form
  // still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed);
  // The shell reads the package's own variable and never resets it, so null here shows that the
  // plug-in cleared it.
  EXPECT_EQ(shell.MainFormVariable(), nullptr);
  for (const auto& [unit, name] : {std::pair{"uCDReprintTicket", "CDReprintTicket"},
                                   {"uUIReGroundSearch", "UIReGroundSearch"},
                                   {"uCDReGroundSearch", "CDReGroundSearch"},
                                   {"uUIReGroundOrderSearch", "UIReGroundOrderSearch"},
                                   {"uCDReGroundOrderSearch", "CDReGroundOrderSearch"}})
    EXPECT_EQ(variable(unit, name), nullptr) << unit << "." << name;
}

TEST_F(ShellOnDemo, AnOperatorContextThatIsNotOfItsKindStopsTheShellNamingTheKey) {
  // LoadSettings reads the context before anything else, so the bad value stops it before the
  // process's settings are reloaded or a connection is tried.
  shell_settings_.Write("[CONTEXT]\nLoginNodeCode=01\nLoginUserId=x1\n");
  TVKTShell shell;
  const std::string error = ErrorOf([&] { shell.LoadSettings(); });
  EXPECT_NE(error.find("LoginUserId"), std::string::npos) << error;
  EXPECT_NE(error.find("x1"), std::string::npos) << error;
}

}  // namespace
