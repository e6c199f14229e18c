// TCAPrivilegeShow against the real vkt-appserver on its demo data.
#include "shell/uCAPrivilegeShow.h"

#include "shell/uCAServerTesting.h"

namespace {

using PrivilegeShowTest = DemoServerTest;

// The fixture has already started the server and pointed the broker client at it, so the test only
// loads answers. Fields are declared before SetData, and each packet is then read through them.
TEST_F(PrivilegeShowTest, GroupUserAndTerminalLists) {
  TCAPrivilegeShow privilege;
  TClientDataSet groups;
  Persistent<TStringField>(groups, "GROUPCODE", 5)->SetRequired(true);
  Persistent<TStringField>(groups, "ENAME", 64);
  Persistent<TStringField>(groups, "CNAME", 64);
  groups.SetData(privilege.GetAllGroupBrief(Context()));
  // Column joins the values in row order, so this fixes the order of the groups as well as their
  // codes.
  EXPECT_EQ(Column(groups, "GROUPCODE"), "G0101,G0102,G0103,G0104,G0105");

  TClientDataSet users;
  Persistent<TStringField>(users, "CODE", 8)->SetRequired(true);
  Persistent<TStringField>(users, "CNAME", 20);
  Persistent<TStringField>(users, "ENAME", 20);
  users.SetData(privilege.GetUserBrief(Context(), "G0101"));
  EXPECT_EQ(Column(users, "CODE"), "U0001,U0002,U0003");
  EXPECT_EQ(Column(users, "CNAME"), "张明,李华,王芳");

  TClientDataSet terminals;
  Persistent<TStringField>(terminals, "CODE", 6);
  Persistent<TStringField>(terminals, "CNAME", 64);
  Persistent<TStringField>(terminals, "ENAME", 64);
  terminals.SetData(privilege.GetTerminalBrief(Context(), "G0102"));
  EXPECT_EQ(Column(terminals, "CODE"), "T0003");

  // The first showing asks for the empty group: an open, empty list.
  users.SetData(privilege.GetUserBrief(Context(), ""));
  // Both data sets still held rows from the calls above, so a count of 0 shows that the new packet
  // replaced them. Active is checked too, because a count alone would not tell an open empty list
  // from a closed data set.
  EXPECT_TRUE(users.Active());
  EXPECT_EQ(users.RecordCount(), 0);
  terminals.SetData(privilege.GetTerminalBrief(Context(), ""));
  EXPECT_TRUE(terminals.Active());
  EXPECT_EQ(terminals.RecordCount(), 0);
}

}  // namespace
