// The member system's side of member sale reports: the service
// "IMemberSysAgent" that the shell's member-system agent calls
// (shell/VKTCoreMemberSys_MRQ.h gives the wire form). Each report is stored
// so that it can be read back:
//
//   VKT_MEMBER_SALE_INFO    one row per report: REPORTID, FORM ('TEXT' or
//                           'RECORD'), ORDERCODE, ISMEMBER, PRINTNOTE ('Y' /
//                           'N'), CONTEXT (the context text sent), REPORTTEXT
//                           (the text form), the 23 strings of the record
//                           form (SLOT00 .. SLOT22), CREATETIME
//   VKT_MEMBER_SALE_TICKET  the record form's ticket records: REPORTID,
//                           LINENO, PRICELEVEL, PRICE, SEATAMOUNT, TOTALPRICE
//
// A report is stored whole or not at all and answered True; one without an
// order code (text form: the order code; record form: slot 16) is refused
// with "会员购票信息缺少订单号!", which the agent takes as False.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ORB/kxORBServer.h"

class TAppDatabase;

// Creates the two tables when missing.
void EnsureMemberSaleSchema(TAppDatabase& db);

class TMemberSysAgent_serv : public TkxORBServant {
 public:
  struct TTicket {
    std::string PriceLevel, Price, SeatAmount, TotalPrice;
  };
  explicit TMemberSysAgent_serv(TAppDatabase& db) : db_(db) {}
  bool SavePurchaInfoText(const std::string& context, const std::string& order_code, const std::string& text,
                          bool is_member, bool print_note);
  bool SavePurchaInfoRecord(const std::string& context, const std::vector<std::string>& slots,
                            const std::vector<TTicket>& tickets, bool is_member, bool print_note);

 private:
  TAppDatabase& db_;
};

class TMemberSysAgent_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

// The servant class for "IMemberSysAgent" (letter case ignored) on `db`;
// empty for any other interface.
TkxORBServantClass MemberServantClass(const std::string& interfaceName, TAppDatabase& db);

// Registers the stub under "IMemberSysAgent" (start-up).
void Initialize_MemberServices();
