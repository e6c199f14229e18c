// The order chooser: a modal dialog in which the clerk searches the orders
// of one performance, by sale conditions (first tab) or by seat conditions
// (second tab), picks one in the grid and confirms it with OK, which reads
// the order's details into the public result fields, sets the main data
// module's owner flag and loads the order's section into the chooser's
// cdsSection.
//
// Use: create the form (it creates its data module into
// uCDReGroundOrderSearch::CDReGroundOrderSearch), set ProductCode and
// ProductTitle, hand over the login context with SnapIn->SetContext, then
// ShowModal(). The answer 1 (OK) makes the result fields meaningful; 2 means
// the dialog was closed otherwise and the fields keep what an earlier OK
// left. Everything persists between showings: both conditions, the lists,
// the order list with its filter, the combo boxes' enabled states and the
// result fields.
//
// Failures are not caught: an exception from the show handler leaves
// ShowModal; one from a button, the grid or a combo box goes to the
// application's error box and the dialog stays open. An OK that fails
// part-way keeps the result fields stored so far, leaves the owner flag as
// it was when the failure comes before the flag is set, and sets no modal
// result.
//
// Main thread only.
#pragma once

#include <string>

#include "platform/forms/Forms.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"

class TAction;
class TButton;
class TDataSource;
class TDBDateTimeEditEh;
class TDBEdit;
class TDBNumberEditEh;
class TField;
class TLabel;
class TPageControl;
class TPanel;
class TTabSheet;
class TVKTActionList;
class TVKTCSnapIn;
class TVKTDBGrid;
class TVKTDBLookupComboBox;

namespace uUIReGroundOrderSearch {

// The component whose Tag OK sets to the owner flag (the main data
// module), or nullptr; OK leaves the flag alone while it answers nullptr.
// The plug-in's main data module installs it.
using TOwnerFlagModule = TComponent* (*)();
extern TOwnerFlagModule OwnerFlagModule;

class TUIReGroundOrderSearch : public TForm {
  Q_OBJECT

 public:
  // Builds the form and its components, then runs FormCreate.
  explicit TUIReGroundOrderSearch(TComponent* owner);
  // Runs FormDestroy, which frees the data module.
  ~TUIReGroundOrderSearch() override;

  // --- controls
  TPageControl* PageControl1 = nullptr;
  TTabSheet* TabSheet1 = nullptr;  // "按照订单信息查询"
  TLabel* Label1 = nullptr;        // "订单时间："
  TDBDateTimeEditEh* box_BTime = nullptr;
  TLabel* Label2 = nullptr;  // "~"
  TDBDateTimeEditEh* box_Eime = nullptr;
  TLabel* Label3 = nullptr;  // "该订单所售票张数："
  TDBNumberEditEh* dedt_SaleNum = nullptr;
  TLabel* Label4 = nullptr;  // "订 票 点："
  TVKTDBLookupComboBox* dbox_Group = nullptr;
  TLabel* Label5 = nullptr;  // "订票员："
  TVKTDBLookupComboBox* dbox_Handlers = nullptr;
  TLabel* Label6 = nullptr;  // "终端编号："
  TVKTDBLookupComboBox* dbox_TerminalNum = nullptr;
  TButton* btnOrderRetrive = nullptr;  // the module's actRetrive
  TButton* btnOrderReset = nullptr;    // the module's actReset
  TTabSheet* TabSheet2 = nullptr;      // "按照座位信息查询"
  TLabel* Label7 = nullptr;            // "分区："
  TVKTDBLookupComboBox* DBCombo_Section = nullptr;
  TLabel* Label8 = nullptr;  // "楼层："
  TVKTDBLookupComboBox* DBCombo_Floor = nullptr;
  TLabel* Label9 = nullptr;  // "排："
  TVKTDBLookupComboBox* DBCombo_Row = nullptr;
  TLabel* Label10 = nullptr;  // "座位号："
  TDBEdit* DBEdit_Seat = nullptr;
  TLabel* Label11 = nullptr;  // "座"
  TLabel* Label12 = nullptr;  // "条码："
  TDBEdit* DBEdit_BarCode = nullptr;
  TButton* btnSeatRetrive = nullptr;
  TButton* btnSeatReset = nullptr;
  TVKTDBGrid* VKTDBGrid1 = nullptr;
  TPanel* Panel1 = nullptr;
  TButton* btn_OrderActOk = nullptr;  // actOk, "确定(&O)"
  TButton* Button1 = nullptr;         // actCancel, "关闭"

  // --- non-visual components, owned by the form
  TVKTActionList* VKTActionList1 = nullptr;
  TAction* actOk = nullptr;
  TAction* actCancel = nullptr;
  TVKTCSnapIn* SnapIn = nullptr;
  TDataSource* dsCondition = nullptr;      // the sale condition
  TDataSource* dsSeatCondition = nullptr;  // the seat condition
  TDataSource* dsOrder = nullptr;
  TDataSource* dsGroupBrief = nullptr;
  TDataSource* dsUserBrief = nullptr;
  TDataSource* dsTerminalBrief = nullptr;
  TDataSource* dsSectionBrief = nullptr;
  TDataSource* dsFloor = nullptr;
  TDataSource* dsRow = nullptr;

  // --- inputs (set before showing) and the results of OK
  std::string ProductCode;   // in: the product searched; OK: the chosen order's product
  std::string ProductTitle;  // in: shown in the grid's product column
  std::string MemberID;      // "" when the order has no member
  std::string ORDERCODE;
  std::string OrderFrom;
  std::string SaleClassCode;
  std::string PayModeCode;
  TDateTime PRODUCTHAPPENTIME = 0;
  double Receivables = 0;
  std::string INVOICEHEAD;
  std::string CUSTOMERCELLPHONE;
  std::string SaleClassName;
  std::string PayModeName;
  std::string FetchWayText;  // FetchWayName of the order's FETCHWAY
  std::string ShippingComment;
  std::string ProductOwnerGroup;
  std::string CUSTOMERNAME;
  std::string PLACENAME;
  TDateTime ORDERHANDLERTIME = 0;
  std::string FETCHADDRESS;
  std::string ProductName;

  // --- handlers
  void FormCreate();
  void FormDestroy();
  void FormShow();
  void SnapInContextChange();
  void dsConditionDataChange(TDataSource* sender, TField* field);
  void dsSeatConditionDataChange(TDataSource* sender, TField* field);
  void VKTDBGrid1DblClick();
  void actOkExecute();
  void actOkUpdate();
  void actCancelExecute();

  // The data module's GetObject with `group_code`.
  void GetObject(const std::string& group_code);

  // The text of a fetch-way code: "1" 现场取票, "2" 送票上门, "3" 配送至网点;
  // any other code, the empty one included, gives "".
  static std::string FetchWayName(const std::string& code);

 private:
  void BuildComponents();
  void BuildControls();
  // Binds the data sources to the data module's data sets and the buttons
  // to its actions.
  void BindDataModule();
};

// The order chooser, or nullptr. The main data module sets it when it
// creates the chooser; a chooser being freed clears it when it holds it.
extern TUIReGroundOrderSearch* UIReGroundOrderSearch;

}  // namespace uUIReGroundOrderSearch
