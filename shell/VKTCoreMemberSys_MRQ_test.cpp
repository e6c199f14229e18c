/*
 * Runs the member agent and the order handler against a demo server that works on a temporary
 * SQLite file, then checks the outcome with SQL on that same file. The fixture starts the server
 * first, because its port is needed to point ORB() at it, and then sets the login context. The
 * agent tests call the agent and read back the stored rows, while the order handler test changes
 * the database or the settings file and asks the provider again. The reference counting test uses
 * no server.
 */
#include "shell/VKTCoreMemberSys_MRQ.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/VKTContext.h"
#include "client/uCAKernel.h"
#include "shell/VKTShellSettings.h"
#include "shell/VKTUIOrderHandler.h"
#include "testing/DemoServer.h"
#include "testing/LoopbackPeer.h"
#include "testing/TempDir.h"

namespace {

using VKTCoreMemberSys_MRQ::_VKTContext;
using VKTCoreMemberSys_MRQ::MemberSysAgentIntf;

class MemberAgentOnDemo : public testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, but TearDown still
    // runs, so TearDown must not rely on a started server.
    if (DemoServer::Binary().empty()) GTEST_SKIP() << "vkt-appserver is not built";
    ASSERT_TRUE(server_.Start(tmp_.File("demo.sqlite"))) << server_.Error();
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(server_.Port());
    TVKTContext c;
    c.SetLoginNodeCode("01");
    c.SetLoginUserCode("U0001");
    _VKTContext()->SetAsString(c.AsString());
  }
  // Drops the connection so that the next test does not go on using one made to this test's
  // server.
  void TearDown() override { ORB()->SetConnected(false); }

  std::vector<std::string> Column(const std::string& sql) { return QueryColumnOn(server_.Database(), sql); }

  // Declared before server_ and therefore destroyed after it, so the folder object outlives the
  // server whose database lies in it.
  TestTempDir tmp_;
  DemoServer server_;
};

TEST_F(MemberAgentOnDemo, TheTextFormIsStoredWithTheMemberUnitsContextAndFlags) {
  TInterfaceRef<IMemberSysAgent> agent = MemberSysAgentIntf();
  EXPECT_TRUE(agent->SavePurchaInfoText("OD000001", "MC_MemberID=10001\r\nMC_Creater=U0001\r\n", true, false));
  // Joining the columns lets one comparison cover them all, and the one-element vector also proves
  // that exactly one row was stored. The arguments true and false arrive as ISMEMBER Y and
  // PRINTNOTE N, hence "YN".
  EXPECT_EQ(Column("SELECT FORM || '|' || ORDERCODE || '|' || ISMEMBER || PRINTNOTE FROM VKT_MEMBER_SALE_INFO"),
            std::vector<std::string>{"TEXT|OD000001|YN"});
  EXPECT_EQ(Column("SELECT REPORTTEXT FROM VKT_MEMBER_SALE_INFO"),
            std::vector<std::string>{"MC_MemberID=10001\r\nMC_Creater=U0001\r\n"});
  EXPECT_EQ(Column("SELECT CONTEXT FROM VKT_MEMBER_SALE_INFO"), std::vector<std::string>{_VKTContext()->AsString()});
}

TEST_F(MemberAgentOnDemo, TheRecordFormIsStoredWithItsTicketRecordsInOrder) {
  TTicketInfoRecordList_TKVH list;
  list.Add(std::make_unique<TTicketInfoRecord_TKVH>(TTicketInfoRecord_TKVH{"A", "380", "3", "1140"}));
  list.Add(std::make_unique<TTicketInfoRecord_TKVH>(TTicketInfoRecord_TKVH{"B", "180", "2", "360"}));
  // Find answers a zero-based index, or -1 when nothing matches, and it tells upper from lower
  // case.
  EXPECT_EQ(list.Find("B"), 1);
  EXPECT_EQ(list.Find("b"), -1);
  TMemberInfoRecord_TKVH record;
  record[TMemberInfoRecord_TKVH::OrderCode] = "OD000001";
  record[TMemberInfoRecord_TKVH::Total] = "1500";
  record[TMemberInfoRecord_TKVH::ProductGroup] = "G0101";
  // The record only points at the list, so the list must stay alive until the save call returns.
  record.TicketInfo = &list;
  EXPECT_TRUE(MemberSysAgentIntf()->SavePurchaInfoRecord(&record, true, true));
  EXPECT_EQ(Column("SELECT FORM || '|' || SLOT01 || '|' || SLOT16 || '|' || SLOT22 || '|' || PRINTNOTE "
                   "FROM VKT_MEMBER_SALE_INFO"),
            std::vector<std::string>{"RECORD|1500|OD000001|G0101|Y"});
  // The figures agree with each other: 380 * 3 = 1140 and 180 * 2 = 360, which add up to the
  // record's Total of 1500.
  EXPECT_EQ(Column("SELECT PRICELEVEL || PRICE || '*' || SEATAMOUNT || '=' || TOTALPRICE FROM VKT_MEMBER_SALE_TICKET "
                   "ORDER BY LINENO"),
            (std::vector<std::string>{"A380*3=1140", "B180*2=360"}));
}

TEST_F(MemberAgentOnDemo, ARefusedReportOrAnUnreachableServerAnswersFalseAndStoresNothing) {
  EXPECT_FALSE(MemberSysAgentIntf()->SavePurchaInfoText("", "MC_MemberID=1\r\n", true, false));
  // A record without an order code is refused just like the empty code passed to the text form
  // above.
  TMemberInfoRecord_TKVH no_order;
  EXPECT_FALSE(MemberSysAgentIntf()->SavePurchaInfoRecord(&no_order, true, false));
  server_.Stop();
  ORB()->SetConnected(false);
  EXPECT_FALSE(MemberSysAgentIntf()->SavePurchaInfoText("OD000001", "x", true, false));
  EXPECT_EQ(Column("SELECT COUNT(*) FROM VKT_MEMBER_SALE_INFO"), std::vector<std::string>{"0"});
}

TEST(MemberAgent, EachReferenceIsReleasedAndTheAgentFreedWithTheLast) {
  TInterfaceRef<IMemberSysAgent> first = MemberSysAgentIntf();
  // Reference count through the test: first holds 1, the manual pair goes to 2 and back to 1, copy
  // makes 2, the next pair goes to 3 and back, and the end of the block returns to 1.
  IMemberSysAgent* raw = first.Get();
  EXPECT_EQ(raw->_AddRef(), 2);
  EXPECT_EQ(raw->_Release(), 1);
  {
    TInterfaceRef<IMemberSysAgent> copy = first;
    EXPECT_EQ(raw->_AddRef(), 3);
    raw->_Release();
  }
  void* other = nullptr;
  EXPECT_EQ(raw->QueryInterface(IID_IMemberSysAgent, &other), S_OK);
  EXPECT_EQ(other, raw);
  // A successful QueryInterface added a reference for the caller, which has to be given back here.
  static_cast<IMemberSysAgent*>(other)->_Release();
  EXPECT_EQ(raw->QueryInterface("{00000000-0000-0000-0000-000000000000}", &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(MemberAgentOnDemo, TheOrderHandlerReadsTheConnectModeFromTheDatabaseAndItsDecisionsFromTheSettings) {
  TVKTContext c;
  c.SetLoginNodeCode("01");
  VKTUIOrderHandler::_odrHContext()->SetAsString(c.AsString());
  TodrHDataProvider* provider = VKTUIOrderHandler::odrHDataProvider();
  // The three reads give N, Y and an empty string as the row is changed and then deleted, so the
  // provider must query on every call and keep no earlier answer.
  EXPECT_EQ(provider->GetConnectQivByDB(), "N");
  RunSqlOn(server_.Database(), "UPDATE VKT_SYS_PARAM SET PARAMVALUE = 'Y' WHERE NODECODE = '01'");
  EXPECT_EQ(provider->GetConnectQivByDB(), "Y");
  RunSqlOn(server_.Database(), "DELETE FROM VKT_SYS_PARAM WHERE NODECODE = '01'");
  EXPECT_EQ(provider->GetConnectQivByDB(), "");
  EXPECT_EQ(TodrHDataProvider::ConnectQivStatement("0'1"),
            "SELECT PARAMVALUE FROM VKT_SYS_PARAM WHERE NODECODE = '0''1' AND PARAMNAME = 'MemberConnectQiv'");

  const std::string settings = tmp_.File("vkt-shell.ini");
  std::FILE* f = std::fopen(settings.c_str(), "wb");
  std::fputs("[ORDERHANDLER]\nPostPurchaInfo=N\nPrintNoteOrderFrom=02, 03\n", f);
  // Closing flushes the buffered text, so it must come before the settings are read.
  std::fclose(f);
  ReloadShellSettings(settings);
  EXPECT_FALSE(provider->NeedPostPurchaInfo());
  EXPECT_TRUE(provider->NeedPrintNote("1", "02", "1"));
  EXPECT_TRUE(provider->NeedPrintNote("1", "03", "1"));
  EXPECT_FALSE(provider->NeedPrintNote("1", "", "1"));
  // List entries are compared as whole texts after the blank in "02, 03" is dropped, so "2" does
  // not match "02".
  EXPECT_FALSE(provider->NeedPrintNote("1", "2", "1"));
  // A missing file brings back the defaults: posting on, note printing off.
  ReloadShellSettings(tmp_.File("missing.ini"));
  EXPECT_TRUE(provider->NeedPostPurchaInfo());
  EXPECT_FALSE(provider->NeedPrintNote("1", "02", "1"));
}

}  // namespace
