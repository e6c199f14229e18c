// The client data set: an in-memory data set whose rows come from and go to a
// data packet (see DataPacket.h), with indexes, a change log and nested
// detail data sets.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/DB.h"

struct TDataPacket;
struct TRecordStore;

class TClientDataSet : public TDataSet {
 public:
  explicit TClientDataSet(TComponent* owner = nullptr);
  ~TClientDataSet() override;

  // The rows as a data packet in a byte-array variant (varArray | varByte),
  // change log included; a null variant when the data set is closed and has
  // no field definitions. A packet loaded and written back without edits
  // gives the same bytes; in a record edited since, the cells equal to the
  // version it replaces are written "not changed". Assigning a packet replaces the rows and opens the
  // data set (persistent fields, also those of bound details, are bound by
  // name, case-insensitive, numbers converted where the value fits; a field
  // whose packet column cannot hold its values raises EDatabaseError naming
  // the field). Assigning a null or
  // empty variant closes the data set and drops its rows. A packet that does
  // not decode raises EDataPacketError; the data set keeps its earlier rows.
  Variant Data() const;
  void SetData(const Variant& data);
  // The same with the packet bytes / the decoded model.
  std::string DataBytes() const;
  void SetDataBytes(std::string_view bytes);
  TDataPacket DataPacket() const;
  void SetDataPacket(const TDataPacket& packet);
  // Save / load a binary packet file.
  void SaveToFile(const std::string& path) const;
  void LoadFromFile(const std::string& path);

  // Opens empty from the field definitions, or from the persistent fields
  // when there are no definitions.
  void CreateDataSet();
  // Removes every row (no change log for them). REQUIRES: Active().
  void EmptyDataSet();
  // Makes the current rows plain data: forgets originals, deleted rows and
  // the log of changes.
  void MergeChangeLog();
  // Drops every change since the last load or merge.
  void CancelUpdates();
  // Number of logged changes (inserted, modified and deleted rows).
  int ChangeCount() const;
  bool LogChanges() const { return log_changes_; }
  void SetLogChanges(bool log) { log_changes_ = log; }

  // Indexes. IndexFieldNames "A;B;" (ascending) and IndexName (a named
  // definition of IndexDefs) exclude each other: setting one clears the other.
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(std::string_view names);
  const std::string& IndexName() const { return index_name_; }
  // Raises EDatabaseError "Index 'X' not found" for an unknown name.
  void SetIndexName(std::string_view name);
  TIndexDefs& IndexDefs() { return index_defs_; }
  const TIndexDefs& IndexDefs() const { return index_defs_; }

  // Nested detail: binds this data set to a master's nested field; it then
  // shows the detail rows of the master's current row (opening with the
  // master), with its own index and filter.
  TDataSetField* DataSetField() const;
  void SetDataSetField(TDataSetField* field);

 protected:
  void InternalOpen() override;
  bool LogChangesEnabled() const override;

 private:
  // Opens over new rows, their columns bound to the persistent fields (here
  // and in bound details) first; no columns close the data set.
  void OpenLoaded(std::shared_ptr<TRecordStore> store);

  std::string index_field_names_;
  std::string index_name_;
  TIndexDefs index_defs_;
  bool log_changes_ = true;
};
