// Indexes: key fields, the order of rows, and the sort on packed keys.
#include "platform/db/DBIndex.h"

#include <algorithm>
#include <cstring>

#include "platform/db/DBEngine.h"
#include "platform/db/DBErrors.h"

namespace {

bool InList(const std::vector<std::string>& list, std::string_view name) {
  for (const auto& n : list)
    if (SameText(n, name)) return true;
  return false;
}

}  // namespace

void ResolveIndexKeys(TIndexSpec& index, const TDataSet& ds) {
  index.keys.clear();
  if (index.fields.empty()) return;
  const auto desc = SplitFieldNames(index.desc_fields);
  const auto ci = SplitFieldNames(index.case_ins_fields);
  std::vector<TIndexKey> keys;
  for (const auto& n : SplitFieldNames(index.fields)) {
    TField* f = ds.FieldByName(n);
    const int column = TDataSetEngine::ColumnOf(*f);
    if (column < 0 || ValueClassOf(f->DataType()) == TValueClass::Nested)
      throw FieldError(f->FieldName(), " cannot be used in an index");
    keys.push_back({column, f, index.all_descending || InList(desc, n), InList(ci, n)});
  }
  index.keys = std::move(keys);
}

int CompareCells(const TCell& a, const TCell& b, const TRecordStore& st, bool case_ins) {
  const bool an = a.IsNull(), bn = b.IsNull();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  const auto ta = a.tag(), tb = b.tag();
  if (ta == TCell::kInt && tb == TCell::kInt) {
    const int64_t x = a.Int(), y = b.Int();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if ((ta == TCell::kInt || ta == TCell::kFloat) && (tb == TCell::kInt || tb == TCell::kFloat)) {
    const double x = ta == TCell::kInt ? static_cast<double>(a.Int()) : a.Float();
    const double y = tb == TCell::kInt ? static_cast<double>(b.Int()) : b.Float();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const std::string_view x = st.Str(a), y = st.Str(b);
  if (case_ins) return CompareText(x, y);
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareRows(const std::vector<TIndexKey>& keys, const TRecordStore& st, uint32_t a, uint32_t b) {
  for (const auto& k : keys) {
    const size_t col = static_cast<size_t>(k.column);
    const int c = CompareCells(st.At(a, col), st.At(b, col), st, k.case_insensitive);
    if (c) return k.descending ? -c : c;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The sort on packed keys. Each key of a row becomes one or more 64-bit
// words whose unsigned order is the key's order (a descending key's words
// inverted): an integer or a float as its order-preserving image, shifted
// so that NULL is 0; a text as its bytes, big-endian, eight to a word, and,
// when every text of the column fits, its length + 1 in the last byte (0
// for NULL), which makes the words exact. A record holds a row's words and
// the row; an LSD radix sort over the bytes that differ between records
// orders them, stably, so equal keys keep the stored order.

namespace {

constexpr size_t kMaxTextWords = 4;  // texts of up to 31 bytes pack exactly

uint64_t IntImage(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }

uint64_t FloatImage(double d) {
  if (d == 0) d = 0;  // -0 sorts with 0
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return (u & (uint64_t{1} << 63)) ? ~u : (u | (uint64_t{1} << 63));
}

unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// How one key packs, from a look at its column's cells in the rows sorted.
struct TKeyPlan {
  enum Kind { kConstant, kNumber, kText, kUnpackable } kind = kConstant;
  size_t words = 0;    // words it packs into
  bool exact = true;   // equal words mean equal keys
  uint64_t min = 0;    // numbers: the least image
  bool nulls = false;  // numbers: a NULL among them
};

TKeyPlan PlanKey(const TIndexKey& key, const TRecordStore& st, const std::vector<uint32_t>& rows) {
  const size_t col = static_cast<size_t>(key.column);
  bool has_int = false, has_float = false, has_text = false, has_null = false, other = false;
  uint64_t lo = ~uint64_t{0}, hi = 0;
  size_t longest = 0;
  for (uint32_t r : rows) {
    const TCell& c = st.At(r, col);
    switch (c.tag()) {
      case TCell::kNull:
        has_null = true;
        break;
      case TCell::kInt: {
        has_int = true;
        const uint64_t i = IntImage(c.Int());
        lo = std::min(lo, i);
        hi = std::max(hi, i);
        break;
      }
      case TCell::kFloat: {
        has_float = true;
        const uint64_t i = FloatImage(c.Float());
        lo = std::min(lo, i);
        hi = std::max(hi, i);
        break;
      }
      case TCell::kInline:
      case TCell::kArena:
        has_text = true;
        longest = std::max(longest, st.Str(c).size());
        break;
      case TCell::kNested:
        other = true;
        break;
    }
  }
  TKeyPlan p;
  const int kinds = has_int + has_float + has_text;
  if (other || kinds > 1) {
    p.kind = TKeyPlan::kUnpackable;
  } else if (kinds == 0) {
    p.kind = TKeyPlan::kConstant;  // NULL in every row
  } else if (has_text) {
    p.kind = TKeyPlan::kText;
    p.exact = longest + 1 <= kMaxTextWords * 8;
    p.words = p.exact ? longest / 8 + 1 : kMaxTextWords;
  } else if (has_null && hi - lo == ~uint64_t{0}) {
    p.kind = TKeyPlan::kUnpackable;  // no room below the values for NULL
  } else {
    p.kind = TKeyPlan::kNumber;
    p.words = 1;
    p.min = lo;
    p.nulls = has_null;
  }
  return p;
}

void PackKey(const TIndexKey& key, const TKeyPlan& p, const TRecordStore& st, uint32_t row, uint64_t* w) {
  const TCell& c = st.At(row, static_cast<size_t>(key.column));
  if (p.kind == TKeyPlan::kNumber) {
    if (c.IsNull()) {
      w[0] = 0;
    } else {
      const uint64_t image = c.tag() == TCell::kInt ? IntImage(c.Int()) : FloatImage(c.Float());
      w[0] = image - p.min + (p.nulls ? 1 : 0);
    }
  } else {
    std::fill(w, w + p.words, 0);
    if (!c.IsNull()) {
      const std::string_view s = st.Str(c);
      const size_t n = std::min(s.size(), p.words * 8);
      for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (key.case_insensitive) b = Fold(b);
        w[i / 8] |= static_cast<uint64_t>(b) << (8 * (7 - i % 8));
      }
      if (p.exact) w[p.words - 1] |= s.size() + 1;
    }
  }
  if (key.descending)
    for (size_t i = 0; i < p.words; ++i) w[i] = ~w[i];
}

// Records of `words` key words and a 32-bit row, `stride` bytes each.
class TPackedRecords {
 public:
  TPackedRecords(size_t count, size_t words)
      : count_(count), words_(words), stride_(words * 8 + 4), bytes_(count * stride_) {}
  unsigned char* At(size_t i) { return bytes_.data() + i * stride_; }
  uint64_t Word(size_t i, size_t w) const {
    uint64_t v;
    std::memcpy(&v, bytes_.data() + i * stride_ + w * 8, 8);
    return v;
  }
  uint32_t Row(size_t i) const {
    uint32_t r;
    std::memcpy(&r, bytes_.data() + i * stride_ + words_ * 8, 4);
    return r;
  }
  void SetRow(size_t i, uint32_t r) { std::memcpy(At(i) + words_ * 8, &r, 4); }
  bool SameWords(size_t i, size_t j) const {
    return std::memcmp(bytes_.data() + i * stride_, bytes_.data() + j * stride_, words_ * 8) == 0;
  }

  // LSD radix sort: the last word first, each from its lowest byte; bytes
  // that are the same in every record take no pass.
  void Sort() {
    std::vector<unsigned char> spare(bytes_.size());
    for (size_t w = words_; w-- > 0;) {
      const uint64_t first = Word(0, w);
      uint64_t differ = 0;
      for (size_t i = 1; i < count_; ++i) differ |= Word(i, w) ^ first;
      for (unsigned shift = 0; shift < 64; shift += 8) {
        if (((differ >> shift) & 0xFF) == 0) continue;
        size_t start[257] = {};
        for (size_t i = 0; i < count_; ++i) ++start[((Word(i, w) >> shift) & 0xFF) + 1];
        for (size_t b = 1; b < 257; ++b) start[b] += start[b - 1];
        for (size_t i = 0; i < count_; ++i) {
          const size_t b = (Word(i, w) >> shift) & 0xFF;
          std::memcpy(spare.data() + start[b]++ * stride_, At(i), stride_);
        }
        bytes_.swap(spare);
      }
    }
  }

 private:
  size_t count_;
  size_t words_;
  size_t stride_;
  std::vector<unsigned char> bytes_;
};

}  // namespace

void SortRows(const std::vector<TIndexKey>& keys, const TRecordStore& st, std::vector<uint32_t>& rows) {
  if (keys.empty() || rows.size() < 2) return;
  // Keys pack up to the first that cannot, or that packs inexactly; the
  // rest is left to the comparison of cells.
  std::vector<TKeyPlan> plans;
  size_t words = 0;
  bool settled = true;
  for (const TIndexKey& k : keys) {
    TKeyPlan p = PlanKey(k, st, rows);
    if (p.kind == TKeyPlan::kUnpackable) {
      settled = false;
      break;
    }
    words += p.words;
    plans.push_back(p);
    if (!p.exact) {
      settled = false;
      break;
    }
  }
  if (words == 0 && settled) return;  // every key NULL throughout
  TPackedRecords recs(rows.size(), words);
  std::vector<uint64_t> w(words);
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t at = 0;
    for (size_t k = 0; k < plans.size(); ++k) {
      PackKey(keys[k], plans[k], st, rows[i], w.data() + at);
      at += plans[k].words;
    }
    if (words) std::memcpy(recs.At(i), w.data(), words * 8);
    recs.SetRow(i, rows[i]);
  }
  if (words) recs.Sort();
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = recs.Row(i);
  if (settled) return;
  // Runs of equal words: the cells decide, stably.
  auto less = [&](uint32_t a, uint32_t b) { return CompareRows(keys, st, a, b) < 0; };
  for (size_t i = 0; i < rows.size();) {
    size_t j = i + 1;
    while (j < rows.size() && recs.SameWords(i, j)) ++j;
    if (j - i > 1)
      std::stable_sort(rows.begin() + static_cast<std::ptrdiff_t>(i), rows.begin() + static_cast<std::ptrdiff_t>(j),
                       less);
    i = j;
  }
}
