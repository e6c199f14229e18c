/*
 * Builds the form's controls in code and wires them to the data module that does the ticket work.
 * The constructor lays out the controls first, then creates the module and binds its actions to
 * buttons and its data sets to the hidden ticket face; the destructor undoes this in reverse. A
 * login context set on the snap-in is passed on to the module, and showing the form starts the
 * performance choice. The seat check boxes and the select-all button fill the module's
 * SelectedSeats list with seat codes.
 */
#include "reprint/uUIReprintTicket.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "client/VKTClientDataSet.h"
#include "platform/db/DB.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/VirtualTrees.h"
#include "reprint/uCDReprintTicket.h"
#include "reprint/uUIReGroundOrderSearch.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDomainCLX.h"

namespace uUIReprintTicket {

TUIReprintTicket* UIReprintTicket = nullptr;

namespace {

const char kSong[] = "宋体";

TForm* NewReprintTicket(TComponent* owner) { return new TUIReprintTicket(owner); }

// The seat tree's header: the check box column, then the eight texts of a
// seat record.
const char* const kColumns[9] = {"勾选",     "分区名称", "楼层",     "排号",      "座位",
                                 "票价等级", " 票价",    "座位状态", "重打票状态"};

}  // namespace

const TFormClass TUIReprintTicketClass = &NewReprintTicket;

TUIReprintTicket::TUIReprintTicket(TComponent* owner) : TForm(owner) {
  SetName("UIReprintTicket");
  SetCaption("申请重打票");
  SetFont(kSong, 15);
  SetClientSize(1000, 640);
  SetPosition(poScreenCenter);

  SnapIn = new TVKTCSnapIn(this);
  SnapIn->SetName("SnapIn");
  // Only SetContext fires this, and nothing calls it during construction, so SnapInContextChange
  // can rely on the module that FormCreate makes below.
  SnapIn->OnContextChange = [this](TVKTCSnapIn*) { SnapInContextChange(); };
  dsTicket = new TDataSource(this);
  dsTicket->SetName("dsTicket");
  dsFace = new TDataSource(this);
  dsFace->SetName("dsFace");
  dsElement = new TDataSource(this);
  dsElement->SetName("dsElement");

  BuildControls();
  OnShow = [this](TForm*) { FormShow(); };
  OnClose = [this](TForm*, TCloseAction& action) { FormClose(action); };
  // Must follow BuildControls, because it binds the buttons, the ticket face and the three data
  // sources, which have to exist by then.
  FormCreate();
}

// FormDestroy runs ahead of the TForm destructor, so the buttons and the ticket face it unbinds
// are still alive.
TUIReprintTicket::~TUIReprintTicket() { FormDestroy(); }

void TUIReprintTicket::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Panel1 = new TVKTPanel("Panel1", this);
  auto* top = new QHBoxLayout(Panel1);
  top->setContentsMargins(8, 6, 8, 6);
  Button1 = new TButton("Button1", "选择演出", Panel1);
  Button3 = new TButton("Button3", "选择订单", Panel1);
  Button4 = new TButton("Button4", "申请重打票", Panel1);
  Button5 = new TButton("Button5", "刷新", Panel1);
  lblProductName = new TVKTLabel("lblProductName", "", Panel1);
  Button7 = new TButton("Button7", "全选", Panel1);
  top->addWidget(Button1);
  top->addWidget(Button3);
  top->addWidget(Button4);
  top->addWidget(Button5);
  top->addSpacing(12);
  top->addWidget(lblProductName, 1);
  top->addWidget(Button7);
  layout->addWidget(Panel1);

  Panel2 = new TVKTPanel("Panel2", this);
  auto* middle = new QVBoxLayout(Panel2);
  middle->setContentsMargins(0, 0, 0, 0);
  vstOrder = new TVirtualStringTree("vstOrder", Panel2);
  ::SetFont(vstOrder, kSong, 15);
  TTreeHeader& header = vstOrder->Header();
  for (int i = 0; i < 9; ++i) {
    TTreeColumn* c = header.Columns().Add();
    c->SetText(kColumns[i]);
    // The check box column takes 50 and the eight text columns 100 each: 50 + 8 * 100 = 850, which
    // fits the form's initial client width of 1000.
    c->SetWidth(i == 0 ? 50 : 100);
    c->SetResizable(true);
    c->SetDraggable(true);
  }
  header.SetVisible(true);
  header.SetHeight(20);
  vstOrder->SetShowButtons(true);
  vstOrder->SetShowDropmark(true);
  vstOrder->SetShowHorzGridLines(true);
  vstOrder->SetShowTreeLines(true);
  vstOrder->OnGetText = [this](TVirtualStringTree* t, TVirtualNode* n, int column, std::string& text) {
    vstOrderGetText(t, n, column, text);
  };
  vstOrder->OnChecked = [this](TVirtualStringTree* t, TVirtualNode* n) { vstOrderChecked(t, n); };
  middle->addWidget(vstOrder);
  tf = new TVKTTicketFace(Panel2);
  tf->setObjectName(QStringLiteral("tf"));
  tf->SetInDesign(false);
  tf->hide();
  layout->addWidget(Panel2, 1);

  Panel3 = new TVKTPanel("Panel3", this);
  auto* bottom = new QHBoxLayout(Panel3);
  bottom->setContentsMargins(8, 6, 8, 6);
  bottom->addStretch(1);
  Button6 = new TButton("Button6", "重打票", Panel3);
  Button2 = new TButton("Button2", "关闭", Panel3);
  bottom->addWidget(Button6);
  bottom->addWidget(Button2);
  layout->addWidget(Panel3);

  // Only these two buttons are connected here; the other five get their behaviour from the actions
  // bound in FormCreate.
  QObject::connect(Button2, &QPushButton::clicked, this, [this] { RunHandler([this] { Button2Click(); }); });
  QObject::connect(Button7, &QPushButton::clicked, this, [this] { RunHandler([this] { Button7Click(); }); });
  Button1->setFocus();
}

void TUIReprintTicket::FormCreate() {
  using uCDReprintTicket::CDReprintTicket;
  CDReprintTicket = new uCDReprintTicket::TCDReprintTicket(this);
  Button1->SetAction(CDReprintTicket->actSelectProduct);
  Button3->SetAction(CDReprintTicket->actSelectOrder);
  Button4->SetAction(CDReprintTicket->actApplyRePrint);
  Button5->SetAction(CDReprintTicket->actReLoad);
  Button6->SetAction(CDReprintTicket->actReprintTicket);
  dsTicket->SetDataSet(CDReprintTicket->cdsTicket);
  dsFace->SetDataSet(CDReprintTicket->cdsFace);
  dsElement->SetDataSet(CDReprintTicket->cdsElement);
  tf->SetFaceSource(dsFace);
  tf->SetElementSource(dsElement);
  tf->SetDataSource(dsTicket);
}

void TUIReprintTicket::FormShow() {
  SetWindowState(wsMaximized);
  // Runs on every show, so hiding the form and showing it again asks for a performance again.
  uCDReprintTicket::CDReprintTicket->actSelectProduct->Execute();
}

void TUIReprintTicket::SnapInContextChange() {
  Context = SnapIn->Context();
  // An exception for a text that does not parse passes through here to the caller of
  // SnapIn->SetContext; the form's Context already holds the new text by then.
  uCDReprintTicket::CDReprintTicket->SetContext(Context);
}

void TUIReprintTicket::FormClose(TCloseAction& action) {
  action = caFree;
  UIReprintTicket = nullptr;
}

void TUIReprintTicket::FormDestroy() {
  // The controls bound to the module's actions and data sets are unbound
  // before the module goes.
  for (TButton* b : {Button1, Button3, Button4, Button5, Button6}) b->SetAction(nullptr);
  tf->SetFaceSource(nullptr);
  tf->SetElementSource(nullptr);
  tf->SetDataSource(nullptr);
  delete uCDReprintTicket::CDReprintTicket;
  uCDReprintTicket::CDReprintTicket = nullptr;
  // The order chooser may never have been opened; the pointer is then null and the delete does
  // nothing.
  delete uUIReGroundOrderSearch::UIReGroundOrderSearch;
  uUIReGroundOrderSearch::UIReGroundOrderSearch = nullptr;
  // Covers a form destroyed without being closed, and leaves the variable alone when it refers to
  // another form.
  if (UIReprintTicket == this) UIReprintTicket = nullptr;
}

void TUIReprintTicket::Button2Click() { Close(); }

void TUIReprintTicket::vstOrderGetText(TVirtualStringTree* sender, TVirtualNode* node, int column, std::string& text) {
  auto* record = sender->GetNodeData<uCDReprintTicket::TOrderNoderData>(node);
  // Column 0 is the check box and gets no text. Columns 1 to 8 map to Texts[0] to Texts[7], so
  // column 4 (座位) shows Texts[3].
  if (record == nullptr || column < 1 || column > 8) return;
  text = record->Texts[column - 1];
}

void TUIReprintTicket::vstOrderChecked(TVirtualStringTree* sender, TVirtualNode* node) {
  auto* module = uCDReprintTicket::CDReprintTicket;
  auto* record = sender->GetNodeData<uCDReprintTicket::TOrderNoderData>(node);
  if (record == nullptr) return;
  // Slot 10 is not shown in the tree, whose columns reach only Texts[7]; it holds the code that is
  // matched against SeatCode below.
  const std::string& seat = record->Texts[10];
  if (sender->CheckState(node) == TCheckState::csChecked) {
    module->SelectedSeats->Add(seat);
    // Moves the data set's cursor to the seat just checked; unchecking leaves the cursor where it
    // is.
    module->cdsOrderSeats->Locate("SeatCode", Variant(seat));
  } else {
    const int i = module->SelectedSeats->IndexOf(seat);
    if (i >= 0) module->SelectedSeats->Delete(i);
  }
}

// Works in two passes: the first checks the boxes of the root nodes, the second takes the seat
// codes from cdsOrderSeats rather than from the node records.
void TUIReprintTicket::Button7Click() {
  auto* module = uCDReprintTicket::CDReprintTicket;
  module->SelectedSeats->Clear();
  for (TVirtualNode* n = vstOrder->GetFirst(); n != nullptr; n = vstOrder->GetNext(n))
    if (n->Parent() == nullptr) vstOrder->SetCheckState(n, TCheckState::csChecked);
  vstOrder->Repaint();
  TDataSet* seats = module->cdsOrderSeats;
  if (!seats->Active()) return;
  // Checking a single seat may have left the cursor on a later row, so the walk starts over from
  // the first; rows without a code are skipped.
  seats->First();
  while (!seats->Eof()) {
    const std::string code = seats->FieldByName("SeatCode")->AsString();
    if (!code.empty()) module->SelectedSeats->Add(code);
    seats->Next();
  }
  // Leaves the cursor on the first seat instead of past the end.
  seats->First();
}

}  // namespace uUIReprintTicket
