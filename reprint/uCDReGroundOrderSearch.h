// The data module of the order chooser: the sale condition and the seat
// condition, the order search by either of them, the order list with its
// filter, the lists of groups, users, terminals and sections, one section
// with its floors and rows, and the order-detail row that OK reads.
//
// The module reaches its form (for the active tab) only through the package
// variable uUIReGroundOrderSearch::UIReGroundOrderSearch, and is reached by
// the form only through CDReGroundOrderSearch. Every server call passes
// `Context` first and goes through an accessor made for that one call and
// freed after it, also when the call fails; each result packet replaces the
// rows of its data set. Where a routine needs the login node, user or user
// level, it reads them from a context made for the moment from `Context`
// (a text that does not parse raises the context's own message). Nothing is
// caught: failures reach the caller, and from a handler the application's
// error box.
//
// Main thread only.
#pragma once

#include <string>

#include "platform/forms/Forms.h"
#include "platform/rtl/Classes.h"

class TAction;
class TClientDataSet;
class TDataSet;
class TDataSetField;
class TFloatField;
class TIntegerField;
class TSmallintField;
class TSQLTimeStampField;
class TStringField;
class TVKTActionList;
class TVKTClientDataSet;

namespace uCDReGroundOrderSearch {

class TCDReGroundOrderSearch : public TDataModule {
 public:
  // Creates the components (both conditions open and empty, every list
  // closed), then runs DataModuleCreate.
  explicit TCDReGroundOrderSearch(TComponent* owner);
  ~TCDReGroundOrderSearch() override;

  // --- actions
  TVKTActionList* VKTActionList1 = nullptr;
  TAction* actRetrive = nullptr;  // "查询"
  TAction* actReset = nullptr;    // "重置"

  // --- the sale condition: open from creation, one record after its first reset.
  TVKTClientDataSet* cdsConditionByOrder = nullptr;
  TStringField* cdsConditionByOrderPRODUCTCODE = nullptr;
  TStringField* cdsConditionByOrderUSERCODE = nullptr;
  TStringField* cdsConditionByOrderTERMINALCODE = nullptr;
  TStringField* cdsConditionByOrderGROUPCODE = nullptr;
  TIntegerField* cdsConditionByOrderSEATCOUNT = nullptr;
  TSQLTimeStampField* cdsConditionByOrderBHAPPENTIME = nullptr;
  TSQLTimeStampField* cdsConditionByOrderEHAPPENTIME = nullptr;
  TStringField* cdsConditionByOrderORDERCODE = nullptr;

  // --- the seat condition: open from creation, one record after its first reset.
  TClientDataSet* cdsConditionBySeat = nullptr;
  TStringField* cdsConditionBySeatProductCode = nullptr;
  TStringField* cdsConditionBySeatSECTIONCODE = nullptr;
  TStringField* cdsConditionBySeatFLOORNO = nullptr;
  TStringField* cdsConditionBySeatROWNO = nullptr;
  TStringField* cdsConditionBySeatSEATNO = nullptr;
  TStringField* cdsConditionBySeatBARCODE = nullptr;
  TStringField* cdsConditionBySeatMapCode = nullptr;

  // --- the order list, in the index MyIndex (ORDERCODE descending); the
  // grid shows the visible fields in this order.
  TVKTClientDataSet* cdsOrder = nullptr;
  TStringField* cdsOrderNODECODE = nullptr;
  TStringField* cdsOrderORDERCODE = nullptr;  // "订单号"
  TStringField* cdsOrderCLIENTTYPE = nullptr;
  TStringField* cdsOrderPRODUCTCODE = nullptr;  // "演出编号", hidden
  TStringField* cdsOrderPRODUCTNAME = nullptr;  // calculated: ProductTitle
  TStringField* cdsOrderSECTIONCODE = nullptr;
  TStringField* cdsOrderORDERSTATUS = nullptr;
  TIntegerField* cdsOrderSEATCOUNT = nullptr;  // "座位数量"
  TFloatField* cdsOrderRECEIVABLES = nullptr;
  TStringField* cdsOrderCREATENODE = nullptr;
  TStringField* cdsOrderCREATEGROUP = nullptr;
  TStringField* cdsOrderGROUPNAME = nullptr;  // lookup: CREATEGROUP's CNAME
  TStringField* cdsOrderCREATEUSER = nullptr;
  TStringField* cdsOrderUSERNAME = nullptr;
  TSQLTimeStampField* cdsOrderCREATETIME = nullptr;
  TStringField* cdsOrderPAYEENODE = nullptr;
  TStringField* cdsOrderPAYEEGROUP = nullptr;
  TStringField* cdsOrderPAYEEGROUPNAME = nullptr;  // lookup: PAYEEGROUP's CNAME
  TStringField* cdsOrderPAYEE = nullptr;
  TStringField* cdsOrderPAYEENAME = nullptr;
  TSQLTimeStampField* cdsOrderORDERHANDLERTIME = nullptr;
  TStringField* cdsOrderTERMINALCODE = nullptr;
  TStringField* cdsOrderISSUITE = nullptr;
  TStringField* cdsOrderSALECLASSCODE = nullptr;
  TStringField* cdsOrderPAYMODECODE = nullptr;
  TIntegerField* cdsOrderMEMBERID = nullptr;

  // --- the lists of groups, of a group's users and terminals, each by CNAME.
  TVKTClientDataSet* cdsGroupBrief = nullptr;
  TStringField* cdsGroupBriefGROUPCODE = nullptr;
  TStringField* cdsGroupBriefENAME = nullptr;
  TStringField* cdsGroupBriefCNAME = nullptr;
  TVKTClientDataSet* cdsUserBrief = nullptr;
  TStringField* cdsUserBriefCODE = nullptr;
  TStringField* cdsUserBriefCNAME = nullptr;
  TStringField* cdsUserBriefENAME = nullptr;
  TVKTClientDataSet* cdsTerminalBrief = nullptr;
  TStringField* cdsTerminalBriefCODE = nullptr;
  TStringField* cdsTerminalBriefCNAME = nullptr;
  TStringField* cdsTerminalBriefENAME = nullptr;

  // --- the performance's sections (SECTIONCODE, CName as the statement
  // gives them), by CNAME.
  TClientDataSet* cdsSectionBrief = nullptr;

  // --- one section by SECTIONCODE; its floors (by NAME) in cdsFloor, the
  // current floor's rows (by ROWNO) in cdsRow.
  TVKTClientDataSet* cdsSection = nullptr;
  TStringField* cdsSectionSECTIONCODE = nullptr;
  TStringField* cdsSectionCNAME = nullptr;
  TStringField* cdsSectionDESCRIPTION = nullptr;
  TStringField* cdsSectionBACKPIC = nullptr;
  TStringField* cdsSectionEXTRASTRING = nullptr;
  TSmallintField* cdsSectionCELLROWS = nullptr;
  TSmallintField* cdsSectionCELLCOLUMNS = nullptr;
  TStringField* cdsSectionSTYLE = nullptr;
  TDataSetField* cdsSectionqryFloor = nullptr;
  TVKTClientDataSet* cdsFloor = nullptr;
  TStringField* cdsFloorSECTIONCODE = nullptr;
  TSmallintField* cdsFloorFLOORNO = nullptr;
  TStringField* cdsFloorNAME = nullptr;
  TStringField* cdsFloorEXTRASTRING = nullptr;
  TDataSetField* cdsFloorqryRow = nullptr;
  TVKTClientDataSet* cdsRow = nullptr;
  TSmallintField* cdsRowROWNO = nullptr;
  TStringField* cdsRowNAME = nullptr;
  TStringField* cdsRowROWKIND = nullptr;

  // --- the order-detail row: the columns of OrderDetailStatement.
  TClientDataSet* cdsMember = nullptr;

  // --- values
  std::string ProductCode;
  std::string ProductTitle;
  std::string Context;

  // --- handlers and operations
  void DataModuleCreate();
  void DataModuleDestroy();
  // Stores the login context text.
  void SetContext(const std::string& text);
  // All groups of the node into cdsGroupBrief.
  void GetGroupBrief();
  // The product's sections into cdsSectionBrief (SectionListStatement).
  void GetSections();
  // GetUserBrief, then GetTerminalBrief, with the same group code.
  void GetObject(const std::string& group_code);
  // The group's users into cdsUserBrief, then FilterUser.
  void GetUserBrief(const std::string& group_code);
  // The group's terminals into cdsTerminalBrief.
  void GetTerminalBrief(const std::string& group_code);
  // The section of ProductCode with its floors and rows into cdsSection.
  void GetSection(const std::string& section_code);
  // The orders of the active tab's condition into cdsOrder (by sale
  // condition on the first tab, by seat condition on the second); a filter
  // set on cdsOrder stays in force. A condition record still being edited
  // is posted first.
  void SearchOrder();
  // Filters the user list: to the login user when the user level is
  // exactly "N" (UserListFilter); unfiltered for any other level.
  void FilterOrder();
  // Filters the order list (OrderListFilter with the login user).
  void FilterUser();
  // The sale condition becomes: the week before today up to tomorrow (both
  // at 00:00), ProductCode, and no seat count, group, user or terminal
  // (each field assigned in this order, so that the change handlers hear
  // each of them).
  void ResetConditionByOrder();
  // The seat condition becomes: ProductCode, the section list's current
  // section, and no floor, row, seat or bar code.
  void ResetConditionBySeat();
  // SearchOrder then FilterOrder under the hourglass cursor.
  void actRetriveExecute();
  // Asks "您确定要重新选择查询条件吗？" / "请确认"; only on the answer 6 the
  // active tab's condition is reset and the order list closed.
  void actResetExecute();
  // PRODUCTNAME := ProductTitle.
  void cdsOrderCalcFields(TDataSet* dataset);

  // --- the texts the module sends and sets; every value a quoted literal.
  // The product's sections of the node.
  static std::string SectionListStatement(const std::string& node_code, const std::string& product_code);
  // The chosen order with its product, place, group, sale class, client,
  // identity type, creating user and pay mode.
  static std::string OrderDetailStatement(const std::string& order_code);
  // FilterOrder's filter of the user list.
  static std::string UserListFilter(const std::string& user_code);
  // FilterUser's filter of the order list.
  static std::string OrderListFilter(const std::string& user_code);

 private:
  void BuildComponents();
  // True when the form's second tab (search by seat) is active.
  bool SeatTabActive() const;
};

// The order chooser's data module, or nullptr.
extern TCDReGroundOrderSearch* CDReGroundOrderSearch;

}  // namespace uCDReGroundOrderSearch
