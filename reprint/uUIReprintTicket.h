// The main form of the reprint plug-in, "申请重打票": the chosen
// performance's title, the seat tree of the chosen order with a check box
// per seat, the buttons of the data module's actions, and the hidden ticket
// face that prints the tickets.
//
// The client shell creates the form (through the class reference
// TUIReprintTicketClass), stores it in UIReprintTicket (nothing in the
// package sets it), hands it the login context through SnapIn and shows it.
// The form creates its data module into uCDReprintTicket::CDReprintTicket.
// Closing the form frees it and clears UIReprintTicket. Main thread only.
#pragma once

#include <string>

#include "platform/forms/Forms.h"
#include "shell/VKTPackageLoader.h"

class TButton;
class TDataSource;
class TVirtualNode;
class TVirtualStringTree;
class TVKTCSnapIn;
class TVKTLabel;
class TVKTPanel;
class TVKTTicketFace;

namespace uUIReprintTicket {

class TUIReprintTicket : public TForm {
  Q_OBJECT

 public:
  explicit TUIReprintTicket(TComponent* owner = nullptr);
  ~TUIReprintTicket() override;

  // Top panel.
  TVKTPanel* Panel1 = nullptr;
  TButton* Button1 = nullptr;  // actSelectProduct, "选择演出"
  TButton* Button3 = nullptr;  // actSelectOrder, "选择订单"
  TButton* Button4 = nullptr;  // actApplyRePrint, "申请重打票"
  TButton* Button5 = nullptr;  // actReLoad, "刷新"
  TVKTLabel* lblProductName = nullptr;
  TButton* Button7 = nullptr;  // "全选"
  // Client panel.
  TVKTPanel* Panel2 = nullptr;
  TVirtualStringTree* vstOrder = nullptr;
  TVKTTicketFace* tf = nullptr;
  // Bottom panel.
  TVKTPanel* Panel3 = nullptr;
  TButton* Button6 = nullptr;  // actReprintTicket, "重打票"
  TButton* Button2 = nullptr;  // "关闭"
  // Non-visual components, owned by the form.
  TVKTCSnapIn* SnapIn = nullptr;
  TDataSource* dsTicket = nullptr;
  TDataSource* dsFace = nullptr;
  TDataSource* dsElement = nullptr;

  std::string Context;

  // Handlers.
  void FormCreate();
  void FormShow();
  void SnapInContextChange();
  void FormClose(TCloseAction& action);
  void FormDestroy();
  void Button2Click();
  void vstOrderGetText(TVirtualStringTree* sender, TVirtualNode* node, int column, std::string& text);
  void vstOrderChecked(TVirtualStringTree* sender, TVirtualNode* node);
  void Button7Click();

 private:
  void BuildControls();
};

// The main form; set by the client shell, cleared when the form closes.
extern TUIReprintTicket* UIReprintTicket;
// The form class, as the client shell creates the form.
extern const TFormClass TUIReprintTicketClass;

}  // namespace uUIReprintTicket
