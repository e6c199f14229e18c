// Row storage of the data set engine (internal to platform/db).
//
// A store holds the rows of one data set as fixed 16-byte cells, one per
// column, row after row. A cell holds a null, a 64-bit integer, a double, a
// string of up to 14 bytes inline, a longer string as offset and length into
// the store's text arena, or the index of a nested detail store. Rows are
// never moved: deleting only marks them, so row ids stay valid until the
// store is compacted (merge of the change log).
//
// A cell that a packet gave as "not changed" (field status 2, or 3 as read)
// holds the value it stands for, resolved from the version it replaces (NULL
// when there is none), and carries that status as its mark, so that the
// record is written back the same way. After an edit, a later version of a
// record in a top-level store marks every cell equal to the version it
// replaces (see MarkUnchanged); the marks go when the change log is merged
// or cancelled.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DB.h"
#include "platform/db/DataPacket.h"

struct TCell {
  enum Tag : uint8_t { kNull = 0, kInt = 1, kFloat = 2, kInline = 3, kArena = 4, kNested = 5 };
  static constexpr size_t kInlineMax = 14;

  alignas(8) unsigned char b[16] = {};

  Tag tag() const { return static_cast<Tag>(b[15]); }
  bool IsNull() const { return tag() == kNull; }
  bool IsString() const { return tag() == kInline || tag() == kArena; }
  void SetNull() { std::memset(b, 0, sizeof b); }
  int64_t Int() const {
    int64_t v;
    std::memcpy(&v, b, 8);
    return v;
  }
  double Float() const {
    double v;
    std::memcpy(&v, b, 8);
    return v;
  }
  void SetInt(int64_t v) {
    SetNull();
    std::memcpy(b, &v, 8);
    b[15] = kInt;
  }
  void SetFloat(double v) {
    SetNull();
    std::memcpy(b, &v, 8);
    b[15] = kFloat;
  }
  void SetNested(int64_t index) {
    SetInt(index);
    b[15] = kNested;
  }
  uint32_t ArenaOffset() const {
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
  }
  uint32_t ArenaLength() const {
    uint32_t v;
    std::memcpy(&v, b + 4, 4);
    return v;
  }
};
static_assert(sizeof(TCell) == 16);

struct TStoreLayout;

struct TStoreColumn {
  std::string name;
  TFieldType type = ftUnknown;
  int size = 0;       // characters for strings, decimal places for BCD
  int precision = 0;  // BCD digits
  bool required = false;
  bool read_only = false;
  bool hidden = false;
  bool fixed_char = false;
  // The packet descriptor this column came from (kept so that writing back
  // gives the same metadata); has_descriptor false for columns made in code
  // or converted to a persistent field's type.
  bool has_descriptor = false;
  TDataPacketField descriptor;
  std::shared_ptr<TStoreLayout> child;  // nested data sets
};

struct TStoreLayout {
  std::vector<TStoreColumn> columns;
  std::vector<TDataPacketProp> params;  // data-set properties (change log excluded)
  // Where the change log stood among `params` in the packet read (-1: it had
  // none); a written change log goes back there.
  int change_log_at = -1;
  int ColumnIndex(std::string_view name) const;
};

// Row status bits (as in packets) and our own "gone" mark.
constexpr uint8_t kRowOriginal = dprsOriginal;
constexpr uint8_t kRowDeleted = dprsDeleted;
constexpr uint8_t kRowInserted = dprsInserted;
constexpr uint8_t kRowModified = dprsModified;
constexpr uint8_t kRowDead = 0x80;

struct TStoreLogEntry {
  uint32_t row;
  uint32_t previous;  // row + 1 of the version replaced; 0 none
  uint32_t action;    // dpcaDeleted, dpcaInserted or dpcaModified
};

struct TRecordStore {
  explicit TRecordStore(std::shared_ptr<TStoreLayout> l)
      : layout(std::move(l)), stride(layout ? layout->columns.size() : 0) {}

  std::shared_ptr<TStoreLayout> layout;
  size_t stride;
  std::vector<TCell> cells;
  std::vector<uint8_t> status;
  std::vector<char> arena;
  std::vector<std::shared_ptr<TRecordStore>> nested;
  std::vector<TStoreLogEntry> log;
  // Marks of cells (see above), one per cell; shorter than `cells` (or
  // empty) where no cell after its end has one.
  std::vector<uint8_t> marks;

  uint32_t RowCount() const { return static_cast<uint32_t>(status.size()); }
  void Reserve(size_t rows) {
    cells.reserve(rows * stride);
    status.reserve(rows);
  }
  uint32_t AddRow() {
    cells.resize(cells.size() + stride);
    status.push_back(0);
    return RowCount() - 1;
  }
  // Adds rows (of NULLs) until there are `rows`.
  void GrowTo(uint32_t rows) {
    if (rows <= RowCount()) return;
    cells.resize(static_cast<size_t>(rows) * stride);
    status.resize(rows, 0);
  }
  TCell* Row(uint32_t r) { return cells.data() + static_cast<size_t>(r) * stride; }
  const TCell* Row(uint32_t r) const { return cells.data() + static_cast<size_t>(r) * stride; }
  TCell& At(uint32_t r, size_t c) { return Row(r)[c]; }
  const TCell& At(uint32_t r, size_t c) const { return Row(r)[c]; }
  bool Live(uint32_t r) const { return (status[r] & (kRowOriginal | kRowDeleted | kRowDead)) == 0; }

  std::string_view Str(const TCell& c) const {
    if (c.tag() == TCell::kInline) return std::string_view(reinterpret_cast<const char*>(c.b), c.b[14]);
    if (c.tag() == TCell::kArena) return std::string_view(arena.data() + c.ArenaOffset(), c.ArenaLength());
    return {};
  }
  void SetStr(TCell& c, std::string_view s) {
    c.SetNull();
    if (s.size() <= TCell::kInlineMax) {
      std::memcpy(c.b, s.data(), s.size());
      c.b[14] = static_cast<unsigned char>(s.size());
      c.b[15] = TCell::kInline;
      return;
    }
    uint32_t off = static_cast<uint32_t>(arena.size());
    uint32_t len = static_cast<uint32_t>(s.size());
    arena.insert(arena.end(), s.begin(), s.end());
    std::memcpy(c.b, &off, 4);
    std::memcpy(c.b + 4, &len, 4);
    c.b[15] = TCell::kArena;
  }
  // Copies a cell of `from` (whose strings live in from's arena) into `to`.
  void CopyCell(TCell& to, const TRecordStore& from, const TCell& cell) {
    if (cell.tag() == TCell::kArena) {
      // The source may be this store's own arena, which SetStr may move.
      std::string tmp(from.Str(cell));
      SetStr(to, tmp);
    } else {
      to = cell;
    }
  }
  // Mark of a cell: 0, or the "not changed" status it is written with.
  uint8_t Mark(uint32_t r, size_t c) const {
    size_t i = static_cast<size_t>(r) * stride + c;
    return i < marks.size() ? marks[i] : 0;
  }
  void SetMark(uint32_t r, size_t c, uint8_t mark) {
    size_t i = static_cast<size_t>(r) * stride + c;
    if (i >= marks.size()) {
      if (!mark) return;
      marks.resize(cells.size());
    }
    marks[i] = mark;
  }
  // Marks row r anew after its cells were edited. When `linked` (the store's
  // log goes with the packet written, so that a reader finds the version a
  // record replaces), a later version of a record (status modified;
  // `previous` the row it replaces, or -1 to look it up in the log) marks
  // every cell equal to that version's. Otherwise (and in any other row) a
  // mark stays only on a cell that is still NULL. Nested columns are never
  // marked.
  void MarkUnchanged(uint32_t r, int64_t previous, bool linked);
  // The detail store of a nested cell, made on demand.
  std::shared_ptr<TRecordStore> NestedOf(TCell& cell, const std::shared_ptr<TStoreLayout>& child);
  // A copy that shares nothing with this store (detail stores copied too).
  std::shared_ptr<TRecordStore> DeepCopy() const;

  // --- The change log. A record may stand in several rows: its versions,
  // each later one (modified) logged with the row of the one it replaces
  // (original). The operations below work on records, all their versions
  // included.

  // Row r, posted for the first time, is logged as inserted.
  void LogInsert(uint32_t r);
  // Row r is about to be overwritten by an edit: when it is plain data, its
  // version is kept as an original in a new row (at the end) and r becomes
  // its modified version; answers that row, or -1 when none was made.
  int64_t KeepOriginal(uint32_t r);
  // Row r is deleted: an inserted record goes with every version of it and
  // their log entries; any other is marked and logged as deleted.
  void LogDelete(uint32_t r);
  // Undoes every logged change, latest first: inserted records go, deleted
  // ones come back, a modified record takes its original's values again in
  // the row of its latest version. Leaves no log and no marks.
  void CancelChanges();
  // Makes the live rows plain data: originals, deleted and dead rows go
  // (as dead rows), the log and the marks too; in detail stores as well.
  void MergeChanges();
  // The rows holding earlier versions of the record whose version is row
  // r, by the log (r itself not included).
  std::vector<uint32_t> EarlierVersions(uint32_t r) const;
};

// Storage kind of a field type.
enum class TValueClass { Int, Float, Str, Nested, None };
TValueClass ValueClassOf(TFieldType type);
bool IsIntType(TFieldType t);
bool IsFloatType(TFieldType t);   // float, currency, BCD
bool IsDateType(TFieldType t);    // date, time, date-time, timestamp
bool IsStringType(TFieldType t);  // strings and memos
bool IsBlobType(TFieldType t);
// 0001-01-01 <= d < 10000-01-01 (the range calendar texts and parts cover).
bool DateInRange(double d);
