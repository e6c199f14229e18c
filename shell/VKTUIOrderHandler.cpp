/*
 * Answers the order handler's yes/no questions from the shell settings and the connect mode from
 * the server. GetConnectQivByDB ties the parts together: it takes the shared context, builds the
 * statement for that context's node and sends it through a pipe made for the one call.
 */
#include "shell/VKTUIOrderHandler.h"

#include <algorithm>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/uCADBPipe.h"
#include "platform/rtl/SysUtils.h"
#include "shell/VKTShellSettings.h"

bool TodrHDataProvider::NeedPostPurchaInfo() { return ShellSettings().PostPurchaInfo; }

bool TodrHDataProvider::NeedPrintNote(const std::string&, const std::string& order_from, const std::string&) {
  const auto& codes = ShellSettings().PrintNoteOrderFrom;
  // An empty order-from code never matches, even if the configured list holds an empty entry.
  return !order_from.empty() && std::find(codes.begin(), codes.end(), order_from) != codes.end();
}

std::string TodrHDataProvider::ConnectQivStatement(const std::string& node_code) {
  // QuotedStr turns the node code into an SQL literal, so node 01 gives NODECODE = '01'.
  return "SELECT PARAMVALUE FROM VKT_SYS_PARAM WHERE NODECODE = " + QuotedStr(node_code) +
         " AND PARAMNAME = 'MemberConnectQiv'";
}

std::string TodrHDataProvider::GetConnectQivByDB() {
  TVKTContext* context = VKTUIOrderHandler::_odrHContext();
  TCADBPipe pipe;
  TVKTClientDataSet rows;
  rows.SetData(pipe.GetData(context->AsString(), ConnectQivStatement(context->LoginNodeCode())));
  // An answer that opens no data set and one without rows both give "", so a caller cannot tell
  // them apart.
  if (!rows.Active() || rows.IsEmpty()) return std::string();
  rows.First();
  return rows.Fields()[0]->AsString();
}

namespace VKTUIOrderHandler {

TodrHDataProvider* odrHDataProvider() {
  static TodrHDataProvider provider;
  return &provider;
}

TVKTContext* _odrHContext() {
  static TVKTContext context;
  return &context;
}

}  // namespace VKTUIOrderHandler
