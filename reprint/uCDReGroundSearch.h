// The data module of the performance chooser: the search condition, the
// brief lists of places, product classes and cities, the performance list
// with its record filter by group, and every server call of the chooser.
//
// Server calls. Each goes through an accessor made for the one call and
// freed after it, and passes `Context` first:
//   product classes  TCAProductShow.GetProductClassBrief  -> cdsProductClassBrief
//   places           TCAProductShow.GetValidPlaceBrief(True) -> cdsPlaceBrief
//   cities           TCADBPipe.GetData(CityStatement)      -> cdsCityBrief
//   performances     TCASaleSearchShow.SearchProduct(the condition packet),
//                    then TCADBPipe.GetData(ObjectPropertyStatement) for
//                    the group property flag              -> cdsProduct
// Every value placed in a statement or a filter is an SQL string literal
// with its quotes doubled. Nothing is caught: a failure leaves the
// operation and reaches the application's error box; accessors, contexts
// and temporary data sets are freed on the way out. A brief list whose load
// failed stays closed (and is loaded at the next showing); the performance
// list is replaced only once the search and the flag read have both
// answered, so a failed call leaves it as it was.
//
// A result packet must carry every data field of the data set it becomes;
// one that lacks a field is refused with EDatabaseError
// "<data set>: Field '<name>' not found", and the data set is left closed.
//
// Record filter of the performance list (every comparison exact, a field
// without value counting as empty text; group = LoginGroupCode of the
// context):
//   flag "1",  ISREGIE "Y":  shown when CREATEGROUP = group
//   flag "1",  otherwise:    shown when CREATEGROUP = group or
//                            POINTEDENTREPRENEUR = group
//   no flag,   ISREGIE "Y":  shown when CREATEGROUP = group
//   no flag,   otherwise:    shown
//
// The form of the chooser creates the module (owned by the form) into
// CDReGroundSearch and frees it. Main thread only.
#pragma once

#include <string>

#include "platform/forms/Forms.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Variants.h"

class TAction;
class TClientDataSet;
class TDataSet;
class TSQLTimeStampField;
class TStringField;
class TVKTActionList;
class TVKTClientDataSet;

namespace uCDReGroundSearch {

// The city list statement for the login node.
std::string CityStatement(const std::string& node_code);
// The group property statement for the login group.
std::string ObjectPropertyStatement(const std::string& group_code);
// Whether the record filter shows a performance (see the table above).
bool ProductVisible(const std::string& property_flag, const std::string& is_regie, const std::string& create_group,
                    const std::string& pointed_entrepreneur, const std::string& group);
// The weekday text of a date: "星期天", "星期一" .. "星期六".
std::string WeekdayText(TDateTime date);
// The display title of a performance: place name, " - ", the time as
// yyyy-mm-dd hh:nn, " - ", the performance's name.
std::string ProductTitle(const std::string& place_name, TDateTime happen_time, const std::string& cname);

class TCDReGroundSearch : public TDataModule {
 public:
  // Creates the data sets (the condition open, with its one row), the
  // actions, and runs DataModuleCreate.
  explicit TCDReGroundSearch(TComponent* owner);
  ~TCDReGroundSearch() override;

  // --- actions
  TVKTActionList* SeatReclaim = nullptr;
  TAction* actRetrieve = nullptr;  // "查询"
  TAction* actReset = nullptr;     // "重置"

  // --- places, by CNAME
  TVKTClientDataSet* cdsPlaceBrief = nullptr;
  TStringField* cdsPlaceBriefPLACECODE = nullptr;
  TStringField* cdsPlaceBriefCNAME = nullptr;
  TStringField* cdsPlaceBriefENAME = nullptr;
  TStringField* cdsPlaceBriefCITYCODE = nullptr;

  // --- product classes, by CNAME
  TVKTClientDataSet* cdsProductClassBrief = nullptr;
  TStringField* cdsProductClassBriefPRODUCTCLASSCODE = nullptr;
  TStringField* cdsProductClassBriefCNAME = nullptr;
  TStringField* cdsProductClassBriefENAME = nullptr;

  // --- cities of the login node, as delivered
  TClientDataSet* cdsCityBrief = nullptr;
  TStringField* cdsCityBriefNODECODE = nullptr;
  TStringField* cdsCityBriefCITYCODE = nullptr;
  TStringField* cdsCityBriefCNAME = nullptr;

  // --- the search condition: one row, the packet the search sends
  TVKTClientDataSet* cdsCondition = nullptr;
  TSQLTimeStampField* cdsConditionFROMDATE = nullptr;
  TSQLTimeStampField* cdsConditionTODATE = nullptr;
  TStringField* cdsConditionPLACECODE = nullptr;
  TStringField* cdsConditionPRODUCTCLASSCODE = nullptr;
  TStringField* cdsConditionTRADESHOW = nullptr;
  TStringField* cdsConditionCITYCODE = nullptr;

  // --- the performance list, through the record filter
  TVKTClientDataSet* cdsProduct = nullptr;
  TStringField* cdsProductPRODUCTCODE = nullptr;
  TStringField* cdsProductPLACECODE = nullptr;
  TStringField* cdsProductPLACENAME = nullptr;  // lookup in cdsPlaceBrief
  TSQLTimeStampField* cdsProductHAPPENTIME = nullptr;
  TStringField* cdsProductWEEK = nullptr;  // calculated
  TStringField* cdsProductCNAME = nullptr;
  TStringField* cdsProductENAME = nullptr;
  TStringField* cdsProductPRODUCTCLASSNAME = nullptr;  // lookup in cdsProductClassBrief
  TStringField* cdsProductISREGIE = nullptr;
  TStringField* cdsProductPLACEGROUP = nullptr;
  TStringField* cdsProductCREATEGROUP = nullptr;
  TStringField* cdsProductPRODUCTCLASSCODE = nullptr;
  TStringField* cdsProductCHINESEURL = nullptr;
  TStringField* cdsProductENGLISHURL = nullptr;
  TStringField* cdsProductPRODUCTINTRO = nullptr;
  TStringField* cdsProductUSERREGTYPE = nullptr;
  TStringField* cdsProductPOINTEDENTREPRENEUR = nullptr;
  TStringField* cdsProductPRODUCTOWNERGROUP = nullptr;

  // --- values
  // The context text every server call passes.
  std::string Context;
  // The group property flag, "1" or empty; empty until the first search.
  std::string ObjectPropertyFlag;

  // Stores the context text (it is read when a call needs its codes).
  void SetContext(const std::string& text);

  // Load the brief lists. The first two do nothing while their list is
  // open; GetCityBrief loads the cities of the context's LoginNodeCode
  // (raises the context's message for a text that does not parse).
  void GetProductClassBrief();
  void GetPlaceBrief();
  void GetCityBrief();

  // The search: sends the condition packet with the context, reads the
  // group property flag and the login group, and only then makes the
  // answer the data of cdsProduct, every row judged by the record filter
  // with the flag just read; the first row shown becomes the current row.
  // A failure of either call leaves the list and the flag as they were.
  void SearchProduct();
  // The last step of the search: makes `answer` (a data packet) the data of
  // cdsProduct, with the group property flag and the login group that the
  // record filter judges every row by.
  void LoadProducts(const Variant& answer, const std::string& property_flag, const std::string& group);
  // The group property flag of the context's login group: "1" when a row
  // of the view has ObjectProperty "1" (the whole value), else "".
  std::string GetObjectProperty();
  // FROMDATE today, TODATE today + 60 days, the codes empty, posted; the
  // place list unfiltered.
  void ResetCondition();

  // --- handlers
  void DataModuleCreate();
  // Hourglass, the condition posted, SearchProduct, the cursor restored.
  void actRetrieveExecute();
  // Asks "您确定要重新选择查询条件吗？"; only on the answer 6 resets the
  // condition and closes the performance list.
  void actResetExecute();
  void cdsProductCalcFields(TDataSet* dataset);
  void cdsProductFilterRecord(TDataSet* dataset, bool& accept);

 private:
  void BuildComponents();
  // The LoginGroupCode of `Context`; raises the context's message.
  std::string LoginGroup() const;
  // The flag of `group_code` (a read through the data pipe).
  std::string ReadObjectProperty(const std::string& group_code);

  // The login group the record filter compares with, read with the flag.
  std::string filter_group_;
};

// The chooser's data module, or nullptr.
extern TCDReGroundSearch* CDReGroundSearch;

}  // namespace uCDReGroundSearch
