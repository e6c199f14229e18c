/*
 * Builds and runs a modal picker for a performance: the search panel edits a condition record, the
 * grid lists the matching products, and OK copies the chosen row into the form's fields for the
 * caller. The data sets and the retrieve and reset actions belong to a data module that the form
 * creates and deletes; the form's data sources link the controls to it. Components are made first,
 * then controls, then the module, and teardown detaches everything before the module goes. The
 * first show loads the lookup lists and runs a search.
 */
#include "reprint/uUIReGroundSearch.h"

#include <QVBoxLayout>

#include "client/VKTClientDataSet.h"
#include "platform/db/DB.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/DBCtrlsEh.h"
#include "platform/forms/StdCtrls.h"
#include "platform/rtl/SysUtils.h"
#include "reprint/uCDReGroundSearch.h"

namespace uUIReGroundSearch {

// The constructor does not set this pointer; the destructor clears it if it still refers to the
// form being destroyed.
TUIReGroundSearch* UIReGroundSearch = nullptr;

namespace {

using uCDReGroundSearch::TCDReGroundSearch;

const char kSong[] = "宋体";
constexpr int kFontHeight = 15;
constexpr int kClientWidth = 798;
constexpr int kClientHeight = 480;
// The one condition field whose changes the place list follows.
const char kCityField[] = "CITYCODE";

TDataSource* MakeSource(TComponent* owner, const char* name) {
  auto* source = new TDataSource(owner);
  source->SetName(name);
  return source;
}

}  // namespace

TUIReGroundSearch::TUIReGroundSearch(TComponent* owner) : TVKTForm(owner) {
  InstallFontSubstitutes();
  SetName("UIReGroundSearch");
  SetCaption("重打票-选择演出");
  SetBorderStyle(bsSingle);
  SetBorderIcons(biSystemMenu);
  SetPosition(poScreenCenter);
  SetFont(kSong, kFontHeight);
  SetClientSize(kClientWidth, kClientHeight);
  // The order matters: BuildControls hands out the data sources and actions made in
  // BuildComponents, and FormCreate then connects both to the module.
  BuildComponents();
  BuildControls();
  OnShow = [this](TForm*) { FormShow(); };
  FormCreate();
}

TUIReGroundSearch::~TUIReGroundSearch() {
  // Runs in the destructor body, while the data sources and buttons that it detaches still exist.
  FormDestroy();
  if (UIReGroundSearch == this) UIReGroundSearch = nullptr;
}

void TUIReGroundSearch::BuildComponents() {
  SnapIn = new TVKTCSnapIn(this);
  SnapIn->SetName("SnapIn");
  SnapIn->OnContextChange = [this](TVKTCSnapIn*) { SnapInContextChange(); };

  ActionList1 = new TVKTActionList(this);
  ActionList1->SetName("ActionList1");
  actOk = new TAction(ActionList1, "actOk", "确定(&O)");
  actOk->OnExecute = [this](TAction*) { actOkExecute(); };
  actOk->OnUpdate = [this](TAction*) { actOkUpdate(); };
  actCancel = new TAction(ActionList1, "actCancel", "关闭");
  actCancel->OnExecute = [this](TAction*) { actCancelExecute(); };

  dsSearch = MakeSource(this, "dsSearch");
  // Of the five sources only this one reports changes, because the place list has to follow the
  // city chosen in the condition.
  dsSearch->OnDataChange = [this](TDataSource*, TField* field) { dsSearchDataChange(field); };
  dsProduct = MakeSource(this, "dsProduct");
  dsProductClassBrief = MakeSource(this, "dsProductClassBrief");
  dsCityBrief = MakeSource(this, "dsCityBrief");
  dsPlaceBrief = MakeSource(this, "dsPlaceBrief");
}

void TUIReGroundSearch::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  VKTPanel1 = new TVKTPanel("VKTPanel1", this);
  VKTPanel1->SetVKTStyle(true);
  VKTPanel1->setFixedHeight(80);
  layout->addWidget(VKTPanel1);

  VKTDBLabel1 = new TVKTDBLabel("VKTDBLabel1", "上演时间", VKTPanel1);
  VKTDBLabel1->setGeometry(12, 14, 64, 20);
  dbox_BTime = new TDBDateTimeEditEh("dbox_BTime", VKTPanel1);
  dbox_BTime->SetKind(dtkDate);
  dbox_BTime->SetDataSource(dsSearch);
  dbox_BTime->SetDataField("FROMDATE");
  dbox_BTime->setGeometry(80, 10, 120, 24);
  VKTLabel1 = new TVKTLabel("VKTLabel1", "～", VKTPanel1);
  VKTLabel1->setGeometry(204, 14, 16, 20);
  dbox_ETime = new TDBDateTimeEditEh("dbox_ETime", VKTPanel1);
  dbox_ETime->SetKind(dtkDate);
  dbox_ETime->SetDataSource(dsSearch);
  dbox_ETime->SetDataField("TODATE");
  dbox_ETime->setGeometry(222, 10, 120, 24);
  VKTDBLabel2 = new TVKTDBLabel("VKTDBLabel2", "分  类", VKTPanel1);
  VKTDBLabel2->setGeometry(360, 14, 56, 20);
  dbox_ProductClass = new TVKTDBLookupComboBox("dbox_ProductClass", VKTPanel1);
  // In the lookup combos the data source and data field say where the choice is stored, here the
  // condition record. The list source supplies the rows: the key field is the value stored and the
  // list field the text shown.
  dbox_ProductClass->SetDataSource(dsSearch);
  dbox_ProductClass->SetDataField("PRODUCTCLASSCODE");
  dbox_ProductClass->SetListSource(dsProductClassBrief);
  dbox_ProductClass->SetKeyField("PRODUCTCLASSCODE");
  dbox_ProductClass->SetListField("CNAME");
  dbox_ProductClass->setGeometry(420, 10, 180, 24);
  BitBtn1 = new TButton("BitBtn1", "查询", VKTPanel1);
  BitBtn1->setGeometry(640, 9, 75, 26);

  VKTDBLabel3 = new TVKTDBLabel("VKTDBLabel3", "所属城市", VKTPanel1);
  VKTDBLabel3->setGeometry(12, 48, 64, 20);
  DBComb_CityCode = new TDBLookupComboBox("DBComb_CityCode", VKTPanel1);
  DBComb_CityCode->SetDataSource(dsSearch);
  DBComb_CityCode->SetDataField("CITYCODE");
  DBComb_CityCode->SetListSource(dsCityBrief);
  DBComb_CityCode->SetKeyField("CITYCODE");
  DBComb_CityCode->SetListField("CNAME");
  DBComb_CityCode->setGeometry(80, 44, 262, 24);
  VKTDBLabel4 = new TVKTDBLabel("VKTDBLabel4", "所属剧场", VKTPanel1);
  VKTDBLabel4->setGeometry(356, 48, 64, 20);
  DBComb_PlaceCode = new TVKTDBLookupComboBox("DBComb_PlaceCode", VKTPanel1);
  DBComb_PlaceCode->SetDataSource(dsSearch);
  DBComb_PlaceCode->SetDataField("PLACECODE");
  DBComb_PlaceCode->SetListSource(dsPlaceBrief);
  DBComb_PlaceCode->SetKeyField("PLACECODE");
  DBComb_PlaceCode->SetListField("CNAME");
  DBComb_PlaceCode->setGeometry(420, 44, 180, 24);
  btn_ProductReset = new TButton("btn_ProductReset", "重置", VKTPanel1);
  btn_ProductReset->setGeometry(640, 43, 75, 26);

  dgrd_Product = new TVKTDBGrid("dgrd_Product", this);
  dgrd_Product->SetDataSource(dsProduct);
  dgrd_Product->SetTitleFont(kSong, kFontHeight);
  dgrd_Product->OnDblClick = [this](TDBGrid*) { dgrd_ProductDblClick(); };
  // The grid is the only stretching item. At the initial client height of 480, the panels take 80
  // and 44, which leaves it 356.
  layout->addWidget(dgrd_Product, 1);

  VKTPanel2 = new TVKTPanel("VKTPanel2", this);
  VKTPanel2->SetVKTStyle(true);
  VKTPanel2->setFixedHeight(44);
  layout->addWidget(VKTPanel2);
  btn_ProductActOk = new TButton("btn_ProductActOk", "", VKTPanel2);
  btn_ProductActOk->SetAction(actOk);
  // Placed from the right edge: with a width of 798, OK spans 620 to 700 and Cancel 706 to 786,
  // leaving a gap of 6 and a margin of 12.
  btn_ProductActOk->setGeometry(kClientWidth - 178, 9, 80, 26);
  btn_ProductActCancel = new TButton("btn_ProductActCancel", "", VKTPanel2);
  btn_ProductActCancel->SetAction(actCancel);
  btn_ProductActCancel->setGeometry(kClientWidth - 92, 9, 80, 26);
}

void TUIReGroundSearch::FormCreate() {
  module_ = new TCDReGroundSearch(this);
  uCDReGroundSearch::CDReGroundSearch = module_;
  // The parts of the module that the form's components refer to.
  dsSearch->SetDataSet(module_->cdsCondition);
  dsProduct->SetDataSet(module_->cdsProduct);
  dsProductClassBrief->SetDataSet(module_->cdsProductClassBrief);
  dsCityBrief->SetDataSet(module_->cdsCityBrief);
  dsPlaceBrief->SetDataSet(module_->cdsPlaceBrief);
  BitBtn1->SetAction(module_->actRetrieve);
  btn_ProductReset->SetAction(module_->actReset);
}

void TUIReGroundSearch::FormDestroy() {
  // A repeated call does nothing, since module_ is null after the first.
  if (!module_) return;
  // actOkUpdate dereferences module_, so the handler has to be gone before module_ becomes null.
  actOk->OnUpdate = nullptr;
  // Controls let go of the module's data sets and actions before they go.
  for (TDataSource* source : {dsSearch, dsProduct, dsProductClassBrief, dsCityBrief, dsPlaceBrief})
    source->SetDataSet(nullptr);
  BitBtn1->SetAction(nullptr);
  btn_ProductReset->SetAction(nullptr);
  TCDReGroundSearch* module = module_;
  module_ = nullptr;
  // If another instance has since put its own module in the global, that pointer is left alone.
  if (uCDReGroundSearch::CDReGroundSearch == module) uCDReGroundSearch::CDReGroundSearch = nullptr;
  delete module;
}

void TUIReGroundSearch::FormShow() {
  TCDReGroundSearch* m = module_;
  // Each lookup list is fetched only while its data set is closed, so showing the form again
  // reuses the loaded rows.
  if (!m->cdsProductClassBrief->Active()) m->GetProductClassBrief();
  if (!m->cdsPlaceBrief->Active()) m->GetPlaceBrief();
  if (!m->cdsCityBrief->Active()) m->GetCityBrief();
  // An open product set means a search has already run; its rows and conditions are kept instead
  // of being reset.
  if (m->cdsProduct->Active()) return;
  m->ResetCondition();
  m->actRetrieve->Execute();
}

void TUIReGroundSearch::SnapInContextChange() {
  Context = SnapIn->Context();
  module_->SetContext(Context);
}

void TUIReGroundSearch::actOkExecute() {
  const TCDReGroundSearch* m = module_;
  // Reads the current grid row. The values are copied into the form's own fields, so they no
  // longer depend on the module's cursor once the dialog has ended.
  ProductCode = m->cdsProductPRODUCTCODE->AsString();
  PlaceCode = m->cdsProductPLACECODE->AsString();
  ProductCName = m->cdsProductCNAME->AsString();
  OwnerGroupCode = m->cdsProductCREATEGROUP->AsString();
  PlaceGroupCode = m->cdsProductPLACEGROUP->AsString();
  ProductName = uCDReGroundSearch::ProductTitle(m->cdsProductPLACENAME->AsString(),
                                                m->cdsProductHAPPENTIME->AsDateTime(), ProductCName);
  ProductOwnerGroup = m->cdsProductPRODUCTOWNERGROUP->AsString();
  SetModalResult(mrOk);
}

void TUIReGroundSearch::actOkUpdate() {
  const TDataSet* products = module_->cdsProduct;
  // OK needs a current row to read, so a closed or empty product set disables it.
  actOk->SetEnabled(products->Active() && !products->IsEmpty());
}

void TUIReGroundSearch::actCancelExecute() { Close(); }

// Goes through the action, so a double click and the OK button share one path.
void TUIReGroundSearch::dgrd_ProductDblClick() { actOk->Execute(); }

void TUIReGroundSearch::dsSearchDataChange(TField* field) {
  // A null field means the change is not tied to a single field. Edits to other fields, including
  // the PLACECODE reset below, also stop here.
  if (!field || field->FieldName() != kCityField) return;
  TCDReGroundSearch* m = module_;
  const std::string city = field->AsString();
  if (city.empty()) {
    // With no city chosen, the list offers places from every city and the selected place is kept.
    m->cdsPlaceBrief->SetFiltered(false);
    return;
  }
  // The place chosen earlier may lie in another city and would be missing from the filtered list,
  // so it is cleared first.
  m->cdsConditionPLACECODE->SetAsString("");
  // QuotedStr adds the quotes and doubles embedded ones: city 010 gives CityCode = '010'.
  m->cdsPlaceBrief->SetFilter("CityCode = " + QuotedStr(city));
  m->cdsPlaceBrief->SetFiltered(true);
}

}  // namespace uUIReGroundSearch
