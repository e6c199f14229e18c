// The performance chooser: a modal dialog ("重打票-选择演出") in which the
// clerk narrows the performances by performance dates, product class, city
// and place, searches, and picks one row of the result.
//
// How the caller uses it:
//   1. create it (owned by the caller) once and keep it; later showings
//      reuse its lists, its condition and its last result;
//   2. SnapIn->SetContext(text) before each showing: the text reaches the
//      data module before the dialog shows;
//   3. ShowModal();
//   4. only when that answers 1, read ProductCode, PlaceCode, ProductName,
//      ProductCName, PlaceGroupCode, OwnerGroupCode and ProductOwnerGroup.
//
// Showing loads each brief list that is still closed (the first showing,
// or one whose earlier load failed) and, when the performance list is
// closed, resets the condition and searches; an open list is shown as it
// was left. A failure while showing leaves ShowModal with the failure (the
// dialog is not shown); a failure of a handler while the dialog is up goes
// to the application's error box.
//
// OK ("确定(&O)", or a double click on the grid) is enabled exactly when the
// performance list is open and shows a row; it writes the seven results
// from the current row and closes with 1. "关闭" and the window's close
// button close with 2 and write nothing.
//
// Creating the form creates its data module (uCDReGroundSearch), owned by
// the form, into uCDReGroundSearch::CDReGroundSearch; destroying the form
// frees it and clears that variable, and clears UIReGroundSearch when it
// still names this form. Main thread only.
#pragma once

#include <string>

#include "shell/VKTClientCLX.h"

class TAction;
class TButton;
class TDataSource;
class TDBDateTimeEditEh;
class TDBLookupComboBox;
class TField;

namespace uCDReGroundSearch {
class TCDReGroundSearch;
}

namespace uUIReGroundSearch {

class TUIReGroundSearch : public TVKTForm {
  Q_OBJECT

 public:
  // Builds the controls and components, then runs FormCreate.
  explicit TUIReGroundSearch(TComponent* owner);
  ~TUIReGroundSearch() override;

  // --- controls, top to bottom
  TVKTPanel* VKTPanel1 = nullptr;      // the condition
  TVKTDBLabel* VKTDBLabel1 = nullptr;  // "上演时间"
  TDBDateTimeEditEh* dbox_BTime = nullptr;
  TVKTLabel* VKTLabel1 = nullptr;  // "～"
  TDBDateTimeEditEh* dbox_ETime = nullptr;
  TVKTDBLabel* VKTDBLabel2 = nullptr;  // "分  类"
  TVKTDBLookupComboBox* dbox_ProductClass = nullptr;
  TVKTDBLabel* VKTDBLabel3 = nullptr;  // "所属城市"
  TDBLookupComboBox* DBComb_CityCode = nullptr;
  TVKTDBLabel* VKTDBLabel4 = nullptr;  // "所属剧场"
  TVKTDBLookupComboBox* DBComb_PlaceCode = nullptr;
  TButton* BitBtn1 = nullptr;           // the data module's actRetrieve
  TButton* btn_ProductReset = nullptr;  // the data module's actReset
  TVKTDBGrid* dgrd_Product = nullptr;
  TVKTPanel* VKTPanel2 = nullptr;  // the buttons
  TButton* btn_ProductActOk = nullptr;
  TButton* btn_ProductActCancel = nullptr;

  // --- components, owned by the form
  TVKTCSnapIn* SnapIn = nullptr;
  TVKTActionList* ActionList1 = nullptr;
  TAction* actOk = nullptr;          // "确定(&O)"
  TAction* actCancel = nullptr;      // "关闭"
  TDataSource* dsSearch = nullptr;   // cdsCondition
  TDataSource* dsProduct = nullptr;  // cdsProduct
  TDataSource* dsProductClassBrief = nullptr;
  TDataSource* dsCityBrief = nullptr;
  TDataSource* dsPlaceBrief = nullptr;

  // --- the result of the last OK, and the context
  std::string ProductCName;
  std::string ProductCode;
  std::string OwnerGroupCode;
  std::string Context;      // the text last received through the snap-in
  std::string ProductName;  // the title: place - yyyy-mm-dd hh:nn - name
  std::string PlaceGroupCode;
  std::string ProductOwnerGroup;
  std::string PlaceCode;

  // --- handlers
  void FormCreate();
  void FormDestroy();
  void FormShow();
  void SnapInContextChange();
  void actOkExecute();
  void actOkUpdate();
  void actCancelExecute();
  void dgrd_ProductDblClick();
  // `field` is the changed field, nullptr when the whole record changed.
  // A new city filters the place list to its places and clears the place;
  // no city lists every place.
  void dsSearchDataChange(TField* field);

 private:
  void BuildComponents();
  void BuildControls();

  uCDReGroundSearch::TCDReGroundSearch* module_ = nullptr;
};

// The chooser form, or nullptr; its creator sets and clears it.
extern TUIReGroundSearch* UIReGroundSearch;

}  // namespace uUIReGroundSearch
