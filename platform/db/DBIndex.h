// Indexes of data sets (internal to platform/db): the key fields of the
// index in force, the order of two rows by them, and the sort of a data
// set's rows into index order.
//
// Order by one key: NULL first, numbers by value, texts byte by byte (or,
// case-insensitive, with the letters a-z folded as CompareText does), a
// shorter text before a longer one it begins; a descending key reverses
// it. Rows equal by every key keep their stored order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/db/DBStore.h"

struct TIndexKey {
  int column = -1;  // store column
  TField* field = nullptr;
  bool descending = false;
  bool case_insensitive = false;
};

// The index in force: its field lists as set ("A;B") and their keys, once
// resolved against the data set's fields.
struct TIndexSpec {
  std::string fields;
  std::string desc_fields;
  std::string case_ins_fields;
  bool all_descending = false;
  std::vector<TIndexKey> keys;
};

// Resolves the field lists of `index` into its keys. Raises EDatabaseError
// for an unknown field ("Field 'X' not found") or one no index can hold
// (calculated, lookup and nested fields); the keys are then empty.
void ResolveIndexKeys(TIndexSpec& index, const TDataSet& dataset);

// -1, 0 or 1 by one key (`case_ins` folding the letters of texts).
int CompareCells(const TCell& a, const TCell& b, const TRecordStore& store, bool case_ins);
// -1, 0 or 1: rows a and b of `store` by `keys`.
int CompareRows(const std::vector<TIndexKey>& keys, const TRecordStore& store, uint32_t a, uint32_t b);

// Sorts `rows` (rows of `store`, in stored order) into the order of `keys`.
// The keys of each row are packed into order-preserving words once and the
// rows radix-sorted on them; only where packed words tie without settling
// the order (texts longer than 31 bytes, a column mixing numbers and texts
// or integers and floats) does a comparison of the cells decide.
void SortRows(const std::vector<TIndexKey>& keys, const TRecordStore& store, std::vector<uint32_t>& rows);
