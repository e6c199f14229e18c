// The engine behind a data set (internal to platform/db): the state that
// TDataSet's interface (DB.h) works on, and the operations that the data
// set, its fields, its data sources and the client data set share.
//
// Rows. `store` holds every row version the data set has (a detail data set
// shares the store of its master's current cell); `calc` holds the
// calculated and lookup values, row for row; while editing, `edit` and
// `edit_calc` hold the one row being edited or inserted.
//
// Views. `natural`: the live rows in stored order; `order`: natural sorted by
// the index in force; `view`: order through the filter, when one is active
// (View() answers the one in force). The cursor `cur` is a position in View().
//
// Row scope. Fields read the current row of the view, or the edit buffer
// while editing; a TRowScope makes them read another row (calculated fields,
// filters, Locate, grids) for as long as it lives.
//
// Notifications go to the data sources as TDataEvent, after each change (the
// list at the top of DB.h); between DisableControls and EnableControls only
// the state changes go out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DB.h"
#include "platform/db/DBIndex.h"
#include "platform/db/DBStore.h"

struct TFilterNode;
struct TLookupIndex;
struct TLookupPlan;

// What a data set tells its data sources (one each per DB.h's list).
enum class TDataEvent : int { Active, Changed, Scrolled, Record, Inserted, Deleted, Editing, Layout, UpdateData };

// The names of a list "A;B" (blanks around each dropped, empty ones skipped).
std::vector<std::string> SplitFieldNames(std::string_view names);

struct TDataSetEngine {
  explicit TDataSetEngine(TDataSet& owner);
  ~TDataSetEngine();
  TDataSetEngine(const TDataSetEngine&) = delete;
  TDataSetEngine& operator=(const TDataSetEngine&) = delete;

  static TDataSetEngine& Of(const TDataSet& ds) { return *ds.engine_; }
  // The binding of a field: its store column (data fields) or its slot
  // among the calculated values (calculated and lookup fields), else -1.
  static int ColumnOf(const TField& f) { return f.column_; }
  static int CalcSlotOf(const TField& f) { return f.calc_slot_; }
  // Made by the data set from its field definitions (not persistent).
  static bool IsDynamic(const TField& f) { return f.dynamic_; }
  // The detail data set bound to a nested field, and the binding itself.
  static void Bind(TDataSetField& field, TDataSet* detail);

  TDataSet& ds;

  // --- rows and views
  std::shared_ptr<TRecordStore> store;
  std::unique_ptr<TRecordStore> calc;
  std::unique_ptr<TRecordStore> edit;
  std::unique_ptr<TRecordStore> edit_calc;
  std::vector<uint32_t> natural;
  std::vector<uint32_t> order;
  std::vector<uint32_t> view;
  std::vector<uint8_t> pass;  // per row: passed the filter
  bool filtered_active = false;
  const std::vector<uint32_t>& View() const { return filtered_active ? view : order; }

  // --- cursor and state
  int cur = -1;
  bool bof = true;
  bool eof = true;
  TDataSetState state = dsInactive;
  int64_t edit_row = -1;        // row being edited; -1 while inserting
  int insert_natural_pos = -1;  // where an insert goes in stored order
  bool append = false;
  bool modified = false;
  bool read_only = false;
  int64_t scope_row = -1;   // row the fields read while scoped
  bool scope_edit = false;  // the fields read the edit buffer
  bool scoped = false;
  uint64_t generation = 1;  // bookmarks are valid for one generation
  int calc_count = 0;       // calculated and lookup fields
  std::vector<TField*> dynamic_fields;

  // --- filter and index
  std::string filter_text;
  std::shared_ptr<TFilterNode> filter;
  bool filtered = false;
  TFilterOptions filter_options = 0;
  TIndexSpec index;

  // --- notifications
  bool layout_changed = false;  // dynamic fields were made anew
  int disable_count = 0;
  bool pending_change = false;
  std::vector<TDataSource*> sources;

  TDataSetField* dataset_field = nullptr;  // detail: the master's nested field

  // Lookup's hashed index of the rows in view by its key fields: made by the
  // first Lookup after a change of the rows or the view, reused until the
  // next one (lookup fields ask once per row of the data set they fill).
  std::unique_ptr<TLookupIndex> lookup_index;
  // Counts the changes of the rows and of the view; the lookup index is
  // valid for the count it was made at.
  uint64_t change_count = 0;

  // The data set goes: its details, data sources and fields are let go,
  // its dynamic fields freed, its rows released without events.
  void Dispose();

  // --- fields
  void AddField(TField* f);
  void RemoveField(TField* f);
  void MakeDynamicFields(const TFieldDefs& defs);
  void DestroyDynamicFields();
  bool HasPersistentFields() const;
  // Binds the fields to the columns of `layout` (making dynamic ones anew
  // when the columns differ from theirs); raises EDatabaseError
  // "<name>: Field 'X' not found" for a data field without a column.
  void BindFields(const TStoreLayout& layout);
  // An empty store from the field definitions (or the persistent fields).
  std::shared_ptr<TRecordStore> NewStoreFromDefs() const;

  // --- opening and closing
  // Opens over `store` (shared): binds the fields, builds the views, runs
  // the calculated fields, AfterOpen (with `fire_events`), and notifies.
  // When the calculated fields of new rows fail, the rows shown before stay.
  void OpenStore(std::shared_ptr<TRecordStore> store, bool fire_events);
  // Closes: cancels a pending edit, releases the rows, tells the sources.
  void InternalClose(bool events);
  void CheckActive() const;  // EDatabaseError "<name>: Cannot perform this operation on a closed dataset"
  uint32_t NewRow();         // a row in store and calc
  void EnsureCalcRows();

  // --- index, filter and views
  // Sets the index in force (resolving it when open) and re-sorts.
  void SetIndex(std::string fields, std::string desc_fields, std::string case_ins_fields, bool all_descending);
  void RebuildViews(bool keep_position);
  bool PassesFilter(uint32_t row);
  int ViewIndexOfRow(uint32_t row) const;
  void InsertIntoViews(uint32_t row);
  void RemoveFromViews(uint32_t row, int* view_pos);

  // --- calculated and lookup fields
  void ComputeCalcRow(uint32_t row, bool edit_buffer);
  void ComputeCalcRow(uint32_t row, bool edit_buffer, const std::vector<TLookupPlan>& plan);
  void ComputeAllCalcs();

  // --- values of the fields in the row they read
  const TCell* ActiveCell(const TField* f, const TRecordStore*& store) const;
  bool FieldIsNull(const TField* f) const;
  Variant ReadFieldValue(const TField* f) const;
  // By the rule of DB.h (DBValue.h); then OnChange, the calculated fields of
  // the edit buffer and RecordChanged(f).
  void WriteFieldValue(TField* f, const Variant& v);
  void CheckEditing(const TField* f) const;

  // --- cursor, notifications, details
  void SetCursor(int index, bool notify_scroll);
  void NotifySources(TDataEvent ev, TField* field, int arg);
  void NotifyChanged() { NotifySources(TDataEvent::Changed, nullptr, 0); }
  void FollowMaster();   // detail data sets: bind to the master's current row
  void MasterChanged();  // tell bound details to follow
};

// While alive, the fields of a data set read `row` of its store (or, with
// `edit`, the edit buffer).
class TRowScope {
 public:
  TRowScope(TDataSetEngine& e, int64_t row, bool edit)
      : e_(e), saved_scoped_(e.scoped), saved_row_(e.scope_row), saved_edit_(e.scope_edit) {
    e.scoped = true;
    e.scope_row = row;
    e.scope_edit = edit;
  }
  ~TRowScope() {
    e_.scoped = saved_scoped_;
    e_.scope_row = saved_row_;
    e_.scope_edit = saved_edit_;
  }
  TRowScope(const TRowScope&) = delete;
  TRowScope& operator=(const TRowScope&) = delete;

 private:
  TDataSetEngine& e_;
  bool saved_scoped_;
  int64_t saved_row_;
  bool saved_edit_;
};
