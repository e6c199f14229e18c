// Locate, Lookup and lookup fields: row matching and the hashed lookup index.
#include "platform/db/DBSearch.h"

#include <cmath>

#include "platform/db/DBValue.h"

std::vector<Variant> ExpandKeyValues(size_t fields, const std::vector<Variant>& values) {
  // For a single field an array stays the one value; the number of elements is not checked here.
  if (fields > 1 && values.size() == 1 && values[0].IsArray()) {
    const TSafeArray* a = values[0].Array();
    if (a && a->ElementType() == varVariant) {
      std::vector<Variant> out;
      for (size_t i = 0; i < a->ElementCount(); ++i) out.push_back(a->VariantAt(i));
      return out;
    }
  }
  return values;
}

namespace {

bool IsTextField(TFieldType t) { return IsStringType(t) || IsBlobType(t); }
bool IsNumberField(TFieldType t) { return IsIntType(t) || IsFloatType(t) || IsDateType(t); }

// The number a value looked for stands for in field f; false when it is none.
bool NumberOf(const TField* f, const Variant& v, double& x) {
  if (IsStringVariant(v)) return TextToNumber(f->DataType(), v.AsString(), x);
  // A Boolean field is compared as 0 or 1, so a value that reads as true counts as 1 whatever
  // number it held. A variant that does not convert raises, which is turned into no match.
  try {
    x = f->DataType() == ftBoolean ? (v.AsBoolean() ? 1 : 0) : v.AsDouble();
  } catch (const Exception&) {
    return false;
  }
  return true;
}

}  // namespace

// Values pair with fields by position, so there must be at least as many values as fields. The
// scope makes the fields read this row, and the first difference ends the test.
bool RowMatches(TDataSetEngine& e, uint32_t row, const std::vector<TField*>& fields, const std::vector<Variant>& values,
                TLocateOptions options) {
  TRowScope scope(e, row, false);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TField* f = fields[i];
    const Variant& v = values[i];
    const bool fnull = f->IsNull();
    if (v.IsEmptyOrNull()) {
      if (!fnull) return false;
      continue;
    }
    if (fnull) return false;
    const TFieldType t = f->DataType();
    if (IsTextField(t)) {
      std::string fs = f->AsString();
      const std::string vs = v.AsString();
      if (options & loPartialKey) {
        // With the value Smi a field holding Smith is cut to Smi and matches; a field shorter than
        // the value cannot begin with it.
        if (fs.size() < vs.size()) return false;
        fs.resize(vs.size());
      }
      if (options & loCaseInsensitive ? !SameText(fs, vs) : fs != vs) return false;
    } else if (IsNumberField(t)) {
      double x;
      // A field holding NaN fails here too, since NaN differs from any number; FieldKey keeps such
      // rows out of the index to agree.
      if (!NumberOf(f, v, x) || f->AsFloat() != x) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool IndexableKeys(const std::vector<TField*>& fields) {
  for (const TField* f : fields) {
    const TFieldType t = f->DataType();
    // Memos pass as string types. Pure blobs do not: RowMatches compares them as texts, but
    // FieldKey and ValueKey would take them for numbers.
    if (TDataSetEngine::ColumnOf(*f) < 0 || !(IsStringType(t) || IsNumberField(t))) return false;
  }
  return true;
}

namespace {

void AppendNumberKey(std::string& key, double x) {
  if (x == 0) x = 0;  // -0 equals 0
  key.push_back('n');
  key.append(reinterpret_cast<const char*>(&x), sizeof x);
}

void AppendTextKey(std::string& key, const std::string& s) {
  key.push_back('s');
  // The length keeps neighbouring parts apart. Without it the pairs (a, sb) and (as, b) would both
  // give sassb; with it they give s1:as2:sb and s2:ass1:b.
  key.append(std::to_string(s.size())).push_back(':');
  key.append(s);
}

// The key part of a field's value in the row it reads; false for a value
// nothing can equal (NaN).
bool FieldKey(const TField* f, std::string& key) {
  if (f->IsNull()) {
    key.push_back('0');
    return true;
  }
  if (IsStringType(f->DataType())) {
    AppendTextKey(key, f->AsString());
    return true;
  }
  const double x = f->AsFloat();
  if (std::isnan(x)) return false;
  AppendNumberKey(key, x);
  return true;
}

}  // namespace

// Builds the same bytes as FieldKey, but from a value looked for, so the two must change together.
// The type of f decides the form, not that of the value. On false the key may hold earlier parts
// and must be dropped.
bool ValueKey(const TField* f, const Variant& v, std::string& key) {
  if (v.IsEmptyOrNull()) {
    key.push_back('0');
    return true;
  }
  if (IsStringType(f->DataType())) {
    AppendTextKey(key, v.AsString());
    return true;
  }
  double x = 0;
  if (!NumberOf(f, v, x) || std::isnan(x)) return false;
  AppendNumberKey(key, x);
  return true;
}

// The engine keeps one index, so asking for other fields replaces it, and a reference returned
// before then dangles.
const TLookupIndex& LookupIndexOf(TDataSetEngine& e, const std::vector<TField*>& fields) {
  const std::vector<uint32_t>& view = e.View();
  const TLookupIndex* ix = e.lookup_index.get();
  if (ix && ix->fields == fields && ix->change_count == e.change_count && ix->store == e.store.get() &&
      ix->view == view.data() && ix->view_size == view.size())
    return *ix;
  auto fresh = std::make_unique<TLookupIndex>();
  fresh->fields = fields;
  fresh->change_count = e.change_count;
  fresh->store = e.store.get();
  fresh->view = view.data();
  fresh->view_size = view.size();
  fresh->rows.reserve(view.size());
  std::string key;
  for (uint32_t r : view) {
    TRowScope scope(e, r, false);
    key.clear();
    bool ok = true;
    for (const TField* f : fields) ok = ok && FieldKey(f, key);
    // A key already present is left alone: if rows 4 and 7 share a key and 4 comes first in view,
    // 4 stays.
    if (ok) fresh->rows.emplace(key, r);
  }
  e.lookup_index = std::move(fresh);
  return *e.lookup_index;
}

std::vector<TLookupPlan> MakeLookupPlan(const TDataSet& ds) {
  std::vector<TLookupPlan> plan;
  for (TField* f : ds.Fields().List()) {
    if (!f->Lookup() || TDataSetEngine::CalcSlotOf(*f) < 0) continue;
    TDataSet* lds = f->LookupDataSet();
    if (!lds || !lds->Active() || f->KeyFields().empty()) continue;
    TLookupPlan p{f,
                  lds,
                  ds.GetFieldList(f->KeyFields()),
                  lds->GetFieldList(f->LookupKeyFields()),
                  lds->FieldByName(f->LookupResultField()),
                  false};
    // Lists of unequal length must not be indexed, because LookupFieldValue walks both by one
    // position.
    p.indexed = p.keys.size() == p.lookup_keys.size() && IndexableKeys(p.lookup_keys);
    plan.push_back(std::move(p));
  }
  return plan;
}

Variant LookupFieldValue(const TLookupPlan& p) {
  if (!p.indexed) {
    std::vector<Variant> keys;
    for (TField* k : p.keys) keys.push_back(k->AsVariant());
    return p.dataset->Lookup(p.field->LookupKeyFields(), keys, p.field->LookupResultField());
  }
  TDataSetEngine& le = TDataSetEngine::Of(*p.dataset);
  const TLookupIndex& ix = LookupIndexOf(le, p.lookup_keys);
  std::string key;
  for (size_t i = 0; i < p.keys.size(); ++i) {
    const TField* k = p.keys[i];
    if (IsStringType(k->DataType()) && IsStringType(p.lookup_keys[i]->DataType())) {
      // Text against text, without a variant between (the common case).
      if (k->IsNull())
        key.push_back('0');
      else
        AppendTextKey(key, k->AsString());
    } else if (!ValueKey(p.lookup_keys[i], k->AsVariant(), key)) {
      return Variant::Null();
    }
  }
  auto it = ix.rows.find(key);
  if (it == ix.rows.end()) return Variant::Null();
  // The value is taken while the scope still has the lookup fields on the found row.
  TRowScope scope(le, it->second, false);
  return p.result->AsVariant();
}
