// The main data module of the reprint plug-in: the chosen performance and
// order, the order's seats with their ticket and reprint states, the
// reprint application, the reprint run with ticket creation, issue and
// printing, the member sale report, and the ticket faces with the ticket
// data sets.
//
// One module per main form (TUIReprintTicket creates it, owned by the form,
// into CDReprintTicket). It reaches the form only through the package
// variable uUIReprintTicket::UIReprintTicket (the seat tree, the product
// label, the ticket face control and its ticket source), and the choosers
// only through their variables. Every server call passes `Context` first
// and goes through an accessor made for it (the reprint run keeps one
// ticket-creation accessor for all its seats). Nothing is caught: a failure
// ends the operation and reaches the application's error box.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/forms/Forms.h"
#include "platform/forms/VirtualTrees.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Variants.h"

class TAction;
class TClientDataSet;
class TDataSet;
class TDataSetField;
class TField;
class TFloatField;
class TIntegerField;
class TSmallintField;
class TSQLTimeStampField;
class TStringField;
class TVKTActionList;
class TVKTClientDataSet;
class TVKTContext;
class TCAReprintTicketShow;

namespace uCDReprintTicket {

// The record of one seat node of the seat tree, owned by the tree: the texts
// of the seat's row (numbers as plain decimal text, an empty field as an
// empty text). Texts[0..7] are the tree's columns 1 to 8: section, floor,
// row, seat number, price level, price, seat state, reprint status; then
// the ticket code, the order code and the seat code.
struct TOrderNoderData : TNodeData {
  std::string Texts[11];
};

class TCDReprintTicket : public TDataModule {
 public:
  explicit TCDReprintTicket(TComponent* owner);
  ~TCDReprintTicket() override;

  // --- components
  TVKTActionList* VKTActionList1 = nullptr;
  TAction* actSelectProduct = nullptr;  // "选择演出"
  TAction* actSelectOrder = nullptr;    // "选择订单"
  TAction* actApplyRePrint = nullptr;   // "申请重打票"
  TAction* actReLoad = nullptr;         // "刷新"
  TAction* actReprintTicket = nullptr;  // "重打票"
  TVKTContext* VKTContext = nullptr;

  // The order's seats.
  TVKTClientDataSet* cdsOrderSeats = nullptr;
  // The rows of one reprint application.
  TVKTClientDataSet* cdsRePrint = nullptr;
  // The background picture of the section of the order's first seat.
  TVKTClientDataSet* cdsSection = nullptr;
  // The performance's ticket faces and the elements of the current face.
  TVKTClientDataSet* cdsFace = nullptr;
  TDataSetField* cdsFaceqryElement = nullptr;
  TVKTClientDataSet* cdsElement = nullptr;
  // The ticket to print: created for a seat that had one, issued for one
  // that had none.
  TVKTClientDataSet* cdsTicket = nullptr;
  TClientDataSet* cdsReTicket = nullptr;
  // Remarks sent with every ticket creation: no fields, never filled.
  TVKTClientDataSet* cdsRemark = nullptr;

  // --- values
  std::string Context;
  std::unique_ptr<TStringList> ProductInfo;
  bool KeepOrders = false;
  std::unique_ptr<TStringList> SelectedSeats;
  std::string ProductTitle;
  // The chosen order (Part of the order chooser's results), empty or 0
  // until the first order is chosen.
  std::string ORDERCODE, ProductCode, SaleClassCode, MemberID, PayModeCode, OrderFrom, PLACENAME, SaleClassName,
      PayModeName, FetchWayText, FETCHADDRESS, CUSTOMERNAME, CUSTOMERCELLPHONE, ShippingComment, ProductOwnerGroup,
      INVOICEHEAD, ProductName;
  TDateTime PRODUCTHAPPENTIME = 0, ORDERHANDLERTIME = 0;
  double Receivables = 0;
  // The member-system connect mode of the last member run.
  std::string ConnectMode;

  // --- context and selection
  void DataModuleCreate();
  void DataModuleDestroy();
  void SetContext(const std::string& text);
  bool SelectProduct();
  bool SelectOrder();
  void actSelectProductExecute();

  // --- seats and seat tree
  void actSelectOrderExecute();
  void GetTicketInfo(const std::string& order_code);
  void GetOrderSeatsByOrderCode();
  void InitVST_Perform(TVirtualStringTree* tree, TDataSet* dataset, TCheckType check_type);
  void RefreshVST_Perform(TVirtualStringTree* tree, TDataSet* dataset, TCheckType check_type);
  void PerformFilldata(TVirtualStringTree* tree, TDataSet* dataset, TCheckType check_type);
  // Whether the tree paints with themes for a windowing system of this
  // version (both parts are tested on their own: 6.0 paints without).
  static bool ThemesFor(int major, int minor) { return major >= 5 && minor >= 1; }
  void cdsOrderSeatsCalcFields(TDataSet* dataset);
  void actReLoadExecute();
  // The statements the seat list sends.
  static std::string SeatStatement(const std::string& order_code);
  static std::string BackPictureStatement(const std::string& order_code, const std::string& seat_code);

  // --- reprint application
  void actApplyRePrintUpdate();
  void actApplyRePrintExecute();
  void ReprintStatus(const std::string& status);

  // --- reprint run
  void actReprintTicketUpdate();
  void actReprintTicketExecute();
  void NotTicketPrint();
  Variant OutputTicket(const std::string& seat_code, const std::string& code, const std::string& gift_flag,
                       const std::string& sale_class_code, const std::string& product_code);
  static std::string FitPIC(const std::string& text, const std::string& picture);

  // --- member sale report
  bool NeedPostPurchaInfo();
  bool NeedPrintNote();
  bool SaveMemberSaleInfo(bool print_note, const std::string& connect_mode);
  bool SaveMemberSaleInfo_ByServer(bool print_note);
  bool SaveMemberSaleInfo_BySoap(bool print_note);

  // --- ticket faces
  void GetTicketFace();
  void GetTicketFaces();
  void PrintTickets();
  void cdsTicketAfterOpen(TDataSet* dataset);
  void cdsTicketCalcFields(TDataSet* dataset);

 private:
  void BuildComponents();

  // The seat list's fields that its calculation reads and writes.
  TField* seatFloorNo_ = nullptr;
  TField* seatRowNo_ = nullptr;
  TField* seatStatus_ = nullptr;
  TField* seatSectionName_ = nullptr;
  TField* seatFloorName_ = nullptr;
  TField* seatRowName_ = nullptr;
  TField* seatState_ = nullptr;
};

// The main data module, or nullptr.
extern TCDReprintTicket* CDReprintTicket;

}  // namespace uCDReprintTicket
