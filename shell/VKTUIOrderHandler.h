// The order handler's shared data provider and its login context, as the
// shell's order-handling package gives them to the plug-ins.
//
// Decisions (the shell's settings file, shell/VKTShellSettings.h, except
// where the name says "ByDB"):
//   NeedPostPurchaInfo  [ORDERHANDLER] PostPurchaInfo (Y unless "N").
//   NeedPrintNote       True when the order-from code given is one of
//                       [ORDERHANDLER] PrintNoteOrderFrom (compared exactly;
//                       the member id and pay mode do not matter here).
//   GetConnectQivByDB   the member-system connect mode of the context's
//                       node, read from the server's table VKT_SYS_PARAM
//                       (PARAMVALUE of PARAMNAME 'MemberConnectQiv') through
//                       the data pipe with the order handler's context; ""
//                       when the table has no such row. "Y" selects the
//                       member report's text form. A failing call raises.
//
// Main thread only.
#pragma once

#include <string>

class TVKTContext;

class TodrHDataProvider {
 public:
  bool NeedPostPurchaInfo();
  bool NeedPrintNote(const std::string& member_id, const std::string& order_from, const std::string& pay_mode);
  std::string GetConnectQivByDB();

  // The statement GetConnectQivByDB sends for a node.
  static std::string ConnectQivStatement(const std::string& node_code);
};

namespace VKTUIOrderHandler {

// The shared data provider; created on first use.
TodrHDataProvider* odrHDataProvider();

// The order handler's login context: the shell loads the operator's
// context into it at start-up. Created on first use; lives until the
// process ends.
TVKTContext* _odrHContext();

}  // namespace VKTUIOrderHandler
