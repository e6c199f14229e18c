// The services the plug-in's two choosers call: stubs, servant bases and
// the server's working servants of IProductShow, ISaleSearchShow,
// IPrivilegeShow, IMapSeatShow and IBackGroundReclaim.
//
// Wire form (after the interface and operation names; strings in the broker
// string encoding, a Boolean as one byte, a packet as a byte-array variant
// 0x2011). Every reply carries one variant: the answer packet.
//   IProductShow.GetValidPlaceBrief    context, Boolean valid
//   IProductShow.GetProductClassBrief  context
//   ISaleSearchShow.SearchProduct      context, condition packet
//   IPrivilegeShow.GetAllGroupBrief    context
//   IPrivilegeShow.GetUserBrief        context, group code
//   IPrivilegeShow.GetTerminalBrief    context, group code
//   IMapSeatShow.GetSection            context, product code, section code
//   IBackGroundReclaim.GetOrderBySaleInfo  context, sale condition packet
//   IBackGroundReclaim.GetOrderBySeatInfo  context, seat condition packet
//
// What the working servants read and answer. Every statement is fixed text
// with bound values; the node is always the context's LoginNodeCode.
//   GetValidPlaceBrief: VKT_PLACE rows PLACECODE, CNAME, ENAME, CITYCODE,
//     ordered by PLACECODE; True gives the valid places (ISVALID 1), False
//     every place of the node, valid or not.
//   GetProductClassBrief: VKT_PRODUCTCLASS rows PRODUCTCLASSCODE, CNAME,
//     ENAME, ordered by code.
//   SearchProduct: the condition's current row (the last row that is no
//     older version; more rows are not expected) with FROMDATE, TODATE (time
//     stamps), PLACECODE, PRODUCTCLASSCODE, TRADESHOW and CITYCODE: the
//     performances (VKT_PRODUCT) whose HAPPENTIME falls on a day from
//     FROMDATE's day to TODATE's day, both included (a null date: no bound
//     on that side), narrowed by the place, the class and the place's city
//     (VKT_PLACE.CITYCODE) when they are not empty; TRADESHOW is ignored.
//     Rows: PRODUCTCODE, PLACECODE, HAPPENTIME, CNAME, ENAME, ISREGIE,
//     PLACEGROUP, CREATEGROUP, PRODUCTCLASSCODE, CHINESEURL, ENGLISHURL,
//     PRODUCTINTRO, USERREGTYPE, POINTEDENTREPRENEUR, PRODUCTOWNERGROUP,
//     ordered by HAPPENTIME and code. The record filter of the groups is the
//     client's: every matching row is answered.
//   GetAllGroupBrief: VKT_GROUP rows GROUPCODE, CNAME, ENAME of the node.
//   GetUserBrief / GetTerminalBrief: the group's users (VKT_USER) and
//     terminals (VKT_TERMINAL) as CODE, CNAME, ENAME, ordered by code; an
//     empty or unknown group code answers no rows, with those fields.
//   GetSection: the section (VKT_SECTION) of the node, product and section
//     code: SECTIONCODE, CNAME, DESCRIPTION, BACKPIC, EXTRASTRING, CELLROWS,
//     CELLCOLUMNS, STYLE and the nested qryFloor (VKT_FLOOR: SECTIONCODE,
//     FLOORNO, NAME, EXTRASTRING, ordered by FLOORNO), whose rows hold the
//     nested qryRow (VKT_ROW: ROWNO, NAME, ROWKIND, ordered by ROWNO). An
//     unknown section answers no rows with those fields.
//   GetOrderBySaleInfo: the condition's current row with PRODUCTCODE,
//     USERCODE, TERMINALCODE, GROUPCODE, SEATCOUNT, BHAPPENTIME, EHAPPENTIME
//     and ORDERCODE: the orders (VKT_ORDER) of the product whose CREATETIME
//     lies from BHAPPENTIME to EHAPPENTIME (to the second, both included; a
//     null bound: none), narrowed by the creating user, the terminal, the
//     creating group, the seat count and the order code when given (not
//     empty or null). An empty product code names no product: no rows.
//   GetOrderBySeatInfo: the condition's current row with ProductCode,
//     SECTIONCODE, FLOORNO, ROWNO, SEATNO, BARCODE and MapCode: the orders
//     of the product that hold a seat (VKT_SEAT) matching every condition
//     given: section, floor, row and seat number, the bar code of the seat's
//     ticket (VKT_TICKET through the seat's TICKETCODE); MapCode, when
//     given, must be the product's MAPCODE. Floor, row and seat numbers are
//     integer texts.
//   Both order searches answer NODECODE, ORDERCODE, CLIENTTYPE, PRODUCTCODE,
//     SECTIONCODE, ORDERSTATUS, SEATCOUNT, RECEIVABLES, CREATENODE,
//     CREATEGROUP, CREATEUSER, USERNAME (the creating user's CNAME),
//     CREATETIME, PAYEENODE, PAYEEGROUP, PAYEE, PAYEENAME (the payee's
//     CNAME), ORDERHANDLERTIME, TERMINALCODE, ISSUITE, SALECLASSCODE,
//     PAYMODECODE, MEMBERID, ordered by ORDERCODE. The list's lookup and
//     calculated fields (GROUPNAME, PAYEEGROUPNAME, PRODUCTNAME) are the
//     client's and are not answered.
// Condition fields are found without regard to letter case; a condition
// that is no packet, has no row, lacks a field or holds a value of the
// wrong kind is refused with a message naming it.
#pragma once

#include <string>

#include "ORB/kxORBServer.h"
#include "platform/rtl/Variants.h"

class TAppDatabase;

// ---- IProductShow ------------------------------------------------------

class TProductShow_serv : public TkxORBServant {
 public:
  // The bases raise EAbstractError.
  virtual Variant GetValidPlaceBrief(const std::string& context, bool valid);
  virtual Variant GetProductClassBrief(const std::string& context);
};

class TProductShow_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppProductShow : public TProductShow_serv {
 public:
  explicit TAppProductShow(TAppDatabase& db) : db_(db) {}
  Variant GetValidPlaceBrief(const std::string& context, bool valid) override;
  Variant GetProductClassBrief(const std::string& context) override;

 private:
  TAppDatabase& db_;
};

// ---- ISaleSearchShow ---------------------------------------------------

class TSaleSearchShow_serv : public TkxORBServant {
 public:
  virtual Variant SearchProduct(const std::string& context, const Variant& condition);
};

class TSaleSearchShow_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppSaleSearchShow : public TSaleSearchShow_serv {
 public:
  explicit TAppSaleSearchShow(TAppDatabase& db) : db_(db) {}
  Variant SearchProduct(const std::string& context, const Variant& condition) override;

 private:
  TAppDatabase& db_;
};

// ---- IPrivilegeShow ----------------------------------------------------

class TPrivilegeShow_serv : public TkxORBServant {
 public:
  virtual Variant GetAllGroupBrief(const std::string& context);
  virtual Variant GetUserBrief(const std::string& context, const std::string& group);
  virtual Variant GetTerminalBrief(const std::string& context, const std::string& group);
};

class TPrivilegeShow_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppPrivilegeShow : public TPrivilegeShow_serv {
 public:
  explicit TAppPrivilegeShow(TAppDatabase& db) : db_(db) {}
  Variant GetAllGroupBrief(const std::string& context) override;
  Variant GetUserBrief(const std::string& context, const std::string& group) override;
  Variant GetTerminalBrief(const std::string& context, const std::string& group) override;

 private:
  TAppDatabase& db_;
};

// ---- IMapSeatShow ------------------------------------------------------

class TMapSeatShow_serv : public TkxORBServant {
 public:
  virtual Variant GetSection(const std::string& context, const std::string& product, const std::string& section);
};

class TMapSeatShow_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppMapSeatShow : public TMapSeatShow_serv {
 public:
  explicit TAppMapSeatShow(TAppDatabase& db) : db_(db) {}
  Variant GetSection(const std::string& context, const std::string& product, const std::string& section) override;

 private:
  TAppDatabase& db_;
};

// ---- IBackGroundReclaim ------------------------------------------------

class TBackGroundReclaim_serv : public TkxORBServant {
 public:
  virtual Variant GetOrderBySaleInfo(const std::string& context, const Variant& condition);
  virtual Variant GetOrderBySeatInfo(const std::string& context, const Variant& condition);
};

class TBackGroundReclaim_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppBackGroundReclaim : public TBackGroundReclaim_serv {
 public:
  explicit TAppBackGroundReclaim(TAppDatabase& db) : db_(db) {}
  Variant GetOrderBySaleInfo(const std::string& context, const Variant& condition) override;
  Variant GetOrderBySeatInfo(const std::string& context, const Variant& condition) override;

 private:
  TAppDatabase& db_;
};

// Registers the five stubs under their interface names (server start-up).
void Initialize_ChooserServices();

// The working servant class for `interfaceName` (one of the five, letter
// case of a to z ignored), or an empty one.
TkxORBServantClass ChooserServantClass(const std::string& interfaceName, TAppDatabase& db);
