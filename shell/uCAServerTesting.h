// Test support of the shell's accessors: one real vkt-appserver with the demo
// data (demo today 2024-05-15, a Wednesday) on a temporary database for the
// whole test program, the process-wide broker client pointed at it, and the
// demo operator's context text (node 01, group G0101, user U0001 of level N,
// terminal T0001).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ORB/kxORBCore.h"
#include "client/VKTContext.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "testing/DemoServer.h"
#include "testing/TempDir.h"

// Gives `field` its name (and size for strings) and puts it into `ds` as a
// persistent field, the way a form's data set declares its fields.
template <class F>
F* Persistent(TDataSet& ds, const char* name, int size = 0, bool fixed = false) {
  auto* f = new F(&ds);
  f->SetFieldName(name);
  if (size) f->SetSize(size);
  f->SetFixedChar(fixed);
  f->SetDataSet(&ds);
  return f;
}

// The values of a field over all rows of a data set, joined by ",".
inline std::string Column(TDataSet& ds, const char* name) {
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) out += (out.empty() ? "" : ",") + ds.FieldByName(name)->AsString();
  ds.First();
  return out;
}

class DemoServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    units_ = new TVKTUnits();
    dir_ = new TestTempDir();
    server_ = new DemoServer();
    if (!server_->Start(dir_->File("demo.sqlite"), true, {"--demo-today", "2024-05-15"})) error_ = server_->Error();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    delete units_;
    server_ = nullptr;
    dir_ = nullptr;
    units_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(error_.empty()) << error_;
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(server_->Port());
    ORB()->SetReadTimeout(30000);
  }

  // The demo operator's context, with another node or group when given.
  static std::string Context(const char* node = "01", const char* group = "G0101") {
    TVKTContext c;
    c.SetLoginNodeCode(node);
    c.SetLoginGroupCode(group);
    c.SetLoginUserCode("U0001");
    c.SetLoginUserLevel("N");
    c.SetLoginOwnerCode("KWTF");
    c.SetWorkingNodeCode(node);
    c.SetTerminalCode("T0001");
    return c.AsString();
  }
  static const std::string& Database() { return server_->Database(); }

  // The message of the EkxRemoteException that `fn` raises; "no error" or
  // the text of another failure otherwise.
  static std::string RemoteFailure(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const EkxRemoteException& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("not a remote failure: ") + e.what();
    }
    return "no error";
  }

  static TDataPacket Packet(const Variant& v) { return DecodeDataPacket(VarArrayBytes(v)); }

 private:
  static inline TVKTUnits* units_ = nullptr;
  static inline TestTempDir* dir_ = nullptr;
  static inline DemoServer* server_ = nullptr;
  static inline std::string error_;
};
