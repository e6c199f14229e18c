/*
 * Stores one typed value per Variant and converts it between kinds, with safe arrays as the
 * container for sequences of elements. The type tag decides which field counts: one integer, one
 * double, a UTF-8 text, a UTF-16 text or an owned array. The conversions switch on that tag, texts
 * pass through AsString before they are parsed as numbers, and a kind without a conversion ends in
 * CannotConvert. An array is built in a fixed order: construct it, fill in bounds and element
 * size, call AllocData, then hand it to SetArray, which takes ownership.
 */
#include "platform/rtl/Variants.h"

#include <QString>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/rtl/DateUtils.h"

// The mask drops flag bits, so varArray | varByte (0x2011) and varByte (0x0011) describe the same
// elements. The bound records start at zero elements and cbElements at 0; both must be filled in
// before AllocData.
TSafeArray::TSafeArray(TVarType element_type, uint16_t dims)
    : cDims(dims), rgsabound(dims), element_type_(element_type & varTypeMask) {}

// Defined here because destroying variants_ needs the complete Variant, which is only declared
// ahead of the array class in the header.
TSafeArray::~TSafeArray() = default;

// Deep copy: strings and variants are copied slot by slot, and nested arrays follow through
// Variant's copy constructor. The lock count restarts at 0 because locks belong to the holders of
// the source array.
TSafeArray::TSafeArray(const TSafeArray& other)
    : cDims(other.cDims),
      fFeatures(other.fFeatures),
      cbElements(other.cbElements),
      cLocks(0),
      rgsabound(other.rgsabound),
      element_type_(other.element_type_),
      allocated_(other.allocated_),
      block_size_(other.block_size_),
      strings_(other.strings_),
      wides_(other.wides_),
      variants_(other.variants_) {
  if (other.block_) {
    // An empty array still gets one byte, so the copy's block pointer is non-null just as
    // AllocData leaves it.
    block_.reset(new uint8_t[block_size_ ? block_size_ : 1]);
    if (block_size_) std::memcpy(block_.get(), other.block_.get(), block_size_);
  }
}

uint32_t TSafeArray::ElementSizeOf(TVarType t) {
  switch (t & varTypeMask) {
    case varShortInt:
    case varByte:
      return 1;
    case varSmallint:
    case varWord:
    case varBoolean:
      return 2;
    case varInteger:
    case varLongWord:
    case varSingle:
      return 4;
    case varDouble:
    case varCurrency:
    case varDate:
      return 8;
    case varOleStr:
      return 4;
    case varVariant:
      return 16;
    default:
      break;
  }
  // The string element type (0x100) does not fit the 12-bit mask on its own.
  if (t == varString) return 4;
  return 0;
}

// Expects a bare element type: with varArray still set, the answer is false. Keep the list in step
// with the fixed widths in ElementSizeOf, since AllocData sizes the block from cbElements.
bool TSafeArray::IsBlockType(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
      return true;
    default:
      return false;
  }
}

uint64_t TSafeArray::ElementCount() const {
  uint64_t n = 1;
  for (const auto& b : rgsabound) {
    n *= b.cElements;
    // Stopping here keeps the product from wrapping: both factors fit in 32 bits before each
    // multiplication, so the result fits in 64. Bounds of 65536 and 65536 give 4294967296, one
    // above the limit.
    if (n > std::numeric_limits<uint32_t>::max()) return n;  // caller refuses
  }
  return rgsabound.empty() ? 0 : n;
}

void TSafeArray::AllocData(bool zero_fill) {
  const uint64_t n = ElementCount();
  const uint64_t bytes = n * cbElements;
  // The count is tested on its own because, for an oversized n, the byte product may already have
  // wrapped to a small number.
  if (n > std::numeric_limits<uint32_t>::max() || bytes > std::numeric_limits<uint32_t>::max())
    throw EVariantError("Variant array too large");
  try {
    if (IsBlockType(element_type_)) {
      block_.reset(new uint8_t[bytes ? bytes : 1]);
      block_size_ = static_cast<size_t>(bytes);
      if (zero_fill && bytes) std::memset(block_.get(), 0, block_size_);
    } else if (element_type_ == varOleStr) {
      wides_.assign(static_cast<size_t>(n), std::u16string());
    } else if (element_type_ == varVariant) {
      variants_.assign(static_cast<size_t>(n), Variant());
    } else {
      strings_.assign(static_cast<size_t>(n), std::string());
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  // Set last, so HasData() stays false when a first allocation fails.
  allocated_ = true;
}

// Both accessors live here rather than inline because indexing the vector needs the complete
// Variant type.
Variant& TSafeArray::VariantAt(size_t i) { return variants_[i]; }
const Variant& TSafeArray::VariantAt(size_t i) const { return variants_[i]; }

// The caller must have run AllocData and must keep i below ElementCount(). The index is a flat
// slot number from 0, regardless of the lower bounds.
void* TSafeArray::Element(size_t i) {
  if (IsBlockType(element_type_)) return block_.get() + i * cbElements;
  if (element_type_ == varOleStr) return &wides_[i];
  if (element_type_ == varVariant) return &variants_[i];
  return &strings_[i];
}

// For varOleStr the flags become FADF_HAVEVARTYPE | FADF_BSTR, 0x0080 | 0x0100 = 0x0180. Bounds
// and cbElements have to be set before AllocData, which computes the size from them.
std::unique_ptr<TSafeArray> VarArrayCreate1(TVarType element_type, uint32_t count, int32_t low) {
  auto a = std::make_unique<TSafeArray>(element_type, 1);
  a->cbElements = TSafeArray::ElementSizeOf(element_type);
  a->fFeatures = FADF_HAVEVARTYPE;
  if ((element_type & varTypeMask) == varOleStr) a->fFeatures |= FADF_BSTR;
  if ((element_type & varTypeMask) == varVariant) a->fFeatures |= FADF_VARIANT;
  a->rgsabound[0].cElements = count;
  a->rgsabound[0].lLbound = low;
  a->AllocData();
  return a;
}

Variant::Variant(const Variant& other)
    : type_(other.type_), int_(other.int_), float_(other.float_), str_(other.str_), wstr_(other.wstr_) {
  if (other.array_) array_ = std::make_unique<TSafeArray>(*other.array_);
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Copying first leaves this variant untouched if the copy throws. It also allows `other` to be
    // an element of this variant's own array, which the move then frees.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant::~Variant() = default;

// Resets every field, not just the one in use, because comparisons and the raw getters read a
// field by type tag and must not meet a leftover value.
void Variant::Clear() {
  type_ = varEmpty;
  int_ = 0;
  float_ = 0;
  str_.clear();
  str_.shrink_to_fit();
  wstr_.clear();
  wstr_.shrink_to_fit();
  array_.reset();
}

// The text arrives by value, so passing this variant's own RawOleStr() works: the copy is made
// before Clear() empties the field.
void Variant::SetOleStr(std::u16string w) {
  Clear();
  type_ = varOleStr;
  wstr_ = std::move(w);
}

void Variant::SetString(std::string utf8) {
  Clear();
  type_ = varString;
  str_ = std::move(utf8);
}

// Takes ownership and frees the former array. The caller must pass a tag that matches the array's
// element type, as the two are stored separately.
void Variant::SetArray(TVarType type, std::unique_ptr<TSafeArray> array) {
  Clear();
  type_ = type;
  array_ = std::move(array);
}

Variant Variant::FromBytes(const void* data, size_t size, int32_t low_bound) {
  // cElements has 32 bits; a larger size would be cut off by the cast below.
  if (size > std::numeric_limits<uint32_t>::max()) throw EVariantError("Variant array too large");
  auto a = std::make_unique<TSafeArray>(varByte, 1);
  a->cbElements = 1;
  a->fFeatures = FADF_HAVEVARTYPE;
  a->rgsabound[0].cElements = static_cast<uint32_t>(size);
  a->rgsabound[0].lLbound = low_bound;
  // Zeroing is skipped because the copy overwrites the whole block.
  a->AllocData(false);
  // With size 0, `data` may be null and nothing is copied, yet the array counts as allocated, so
  // VarArrayBytes returns an empty view for it.
  if (size) std::memcpy(a->Data(), data, size);
  Variant v;
  v.SetArray(varArray | varByte, std::move(a));
  return v;
}

// The view points into the variant's own block. It ends with that block, so it must not be used
// after the variant is cleared, reassigned or destroyed.
std::string_view VarArrayBytes(const Variant& v) {
  if (v.VarType() != (varArray | varByte) || !v.Array() || v.Array()->cDims != 1 || !v.Array()->HasData())
    throw EVariantError("Variant is not an array of bytes");
  const TSafeArray* a = v.Array();
  return std::string_view(reinterpret_cast<const char*>(a->Data()), a->DataSize());
}

std::string VarTypeName(TVarType type) {
  std::string base;
  switch (type & varTypeMask) {
    case varEmpty:
      base = "Empty";
      break;
    case varNull:
      base = "Null";
      break;
    case varSmallint:
      base = "Smallint";
      break;
    case varInteger:
      base = "Integer";
      break;
    case varSingle:
      base = "Single";
      break;
    case varDouble:
      base = "Double";
      break;
    case varCurrency:
      base = "Currency";
      break;
    case varDate:
      base = "Date";
      break;
    case varOleStr:
      base = "OleStr";
      break;
    case varDispatch:
      base = "Dispatch";
      break;
    case varError:
      base = "Error";
      break;
    case varBoolean:
      base = "Boolean";
      break;
    case varVariant:
      base = "Variant";
      break;
    case varUnknown:
      base = "Unknown";
      break;
    case varDecimal:
      base = "Decimal";
      break;
    case varShortInt:
      base = "ShortInt";
      break;
    case varByte:
      base = "Byte";
      break;
    case varWord:
      base = "Word";
      break;
    case varLongWord:
      base = "LongWord";
      break;
    case varInt64:
      base = "Int64";
      break;
    case varString:
      base = "String";
      break;
    default:
      base = "$" + IntToStr(type & varTypeMask);
      break;
  }
  if ((type & varTypeMask) == 0 && (type & ~varTypeMask) == varString) base = "String";
  // The prefixes go on from the inside out: 0x6011 becomes "Array Byte" and then "ByRef Array
  // Byte".
  if (type & varArray) base = "Array " + base;
  if (type & varByRef) base = "ByRef " + base;
  return base;
}

namespace {

// Being noreturn, it can close a branch of a value-returning conversion without a return statement
// after it. A Null read as a number gives "Could not convert variant of type (Null) into type
// (Int64)".
[[noreturn]] void CannotConvert(TVarType from, const char* to) {
  throw EVariantError("Could not convert variant of type (" + VarTypeName(from) + ") into type (" + to + ")");
}

// Currency is left out on purpose: it shares int_, but scaled by 10000, so returning the field as
// it is would be wrong. Array tags do not match either, since their flag bits are not masked off.
bool IsIntKind(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

}  // namespace

int64_t Variant::AsInt64() const {
  if (IsIntKind(type_)) return int_;
  switch (type_) {
    case varEmpty:
      return 0;
    case varCurrency:
      return static_cast<int64_t>(std::llround(static_cast<double>(int_) / 10000.0));
    case varSingle:
    case varDouble:
    case varDate: {
      // 9.2e18 lies just below 2^63 (about 9.223e18), so a value that passes can be cast without
      // overflow; NaN and infinities are refused as well.
      if (!std::isfinite(float_) || std::fabs(float_) > 9.2e18) CannotConvert(type_, "Int64");
      // In the default rounding mode an exact half goes to the even neighbour: 2.5 gives 2 and 3.5
      // gives 4.
      return static_cast<int64_t>(std::nearbyint(float_));
    }
    case varString:
    case varOleStr: {
      const std::string s = AsString();
      int64_t v = 0;
      // Integer texts are tried first to keep all 64 bits; "9007199254740993" read through a
      // double would lose its last digit. Texts such as "2.5" fall through to the float reading
      // and give 2.
      if (TryStrToInt64(s, v)) return v;
      double d = 0;
      if (TryStrToFloat(s, d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(std::nearbyint(d));
      CannotConvert(type_, "Int64");
    }
    default:
      CannotConvert(type_, "Int64");
  }
}

int32_t Variant::AsInteger() const {
  const int64_t v = AsInt64();
  // The range test runs on the 64-bit value, so a LongWord of 4294967295 raises instead of turning
  // into -1.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    CannotConvert(type_, "Integer");
  return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
  if (IsIntKind(type_)) return static_cast<double>(int_);
  switch (type_) {
    case varEmpty:
      return 0;
    case varCurrency:
      return static_cast<double>(int_) / 10000.0;
    case varSingle:
    case varDouble:
    case varDate:
      return float_;
    case varString:
    case varOleStr: {
      double d = 0;
      if (TryStrToFloat(AsString(), d)) return d;
      CannotConvert(type_, "Double");
    }
    default:
      CannotConvert(type_, "Double");
  }
}

bool Variant::AsBoolean() const {
  // Currency can be tested unscaled, because dividing by 10000 does not change whether it is zero.
  if (IsIntKind(type_) || type_ == varCurrency) return int_ != 0;
  switch (type_) {
    case varEmpty:
      return false;
    case varSingle:
    case varDouble:
    case varDate:
      return float_ != 0;
    case varString:
    case varOleStr: {
      const std::string s = AsString();
      // The words are compared without regard to ASCII case; other texts count as numbers, so "0"
      // is false and "2.5" is true.
      if (SameText(s, "True")) return true;
      if (SameText(s, "False")) return false;
      double d = 0;
      if (TryStrToFloat(s, d)) return d != 0;
      CannotConvert(type_, "Boolean");
    }
    default:
      CannotConvert(type_, "Boolean");
  }
}

// Empty and Null both give an empty text here, whereas the numeric conversions accept Empty as 0
// and raise for Null.
std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty:
    case varNull:
      return std::string();
    case varString:
      return str_;
    case varOleStr:
      return Utf16ToUtf8(wstr_);
    // Needs its own case, since the integer branch under default would print the stored -1.
    case varBoolean:
      return int_ ? "True" : "False";
    case varCurrency: {
      std::string s = FloatToStr(static_cast<double>(int_) / 10000.0);
      return s;
    }
    case varSingle:
      return FloatToStr(static_cast<double>(static_cast<float>(float_)));
    case varDouble:
      return FloatToStr(float_);
    case varDate:
      return DateTimeToStr(float_);
    default:
      if (IsIntKind(type_)) return IntToStr(int_);
      CannotConvert(type_, "String");
  }
}

std::u16string Variant::AsOleStr() const {
  // Returned directly, so the stored UTF-16 units come back exactly, without a detour through
  // UTF-8.
  if (type_ == varOleStr) return wstr_;
  return Utf8ToUtf16(AsString());
}

bool Variant::operator==(const Variant& o) const {
  if (IsArray() || o.IsArray()) {
    // An array never equals a scalar, because the tags differ. Two equal array tags that both lack
    // an array, as SetRawType leaves them, count as equal.
    if (type_ != o.type_ || !array_ || !o.array_) return type_ == o.type_ && !array_ && !o.array_;
    const TSafeArray& a = *array_;
    const TSafeArray& b = *o.array_;
    if (a.cDims != b.cDims || a.cbElements != b.cbElements) return false;
    for (size_t i = 0; i < a.rgsabound.size(); ++i)
      if (a.rgsabound[i].cElements != b.rgsabound[i].cElements || a.rgsabound[i].lLbound != b.rgsabound[i].lLbound)
        return false;
    const size_t n = static_cast<size_t>(a.ElementCount());
    const TVarType et = a.ElementType();
    // Blocks are compared byte by byte, so 0.0 and -0.0 differ inside an array although they are
    // equal as scalar doubles.
    if (TSafeArray::IsBlockType(et))
      return a.DataSize() == b.DataSize() && std::memcmp(a.Data(), b.Data(), a.DataSize()) == 0;
    for (size_t i = 0; i < n; ++i) {
      if (et == varOleStr && a.WideAt(i) != b.WideAt(i)) return false;
      if (et == varVariant && !(a.VariantAt(i) == b.VariantAt(i))) return false;
      if (et != varOleStr && et != varVariant && a.StringAt(i) != b.StringAt(i)) return false;
    }
    return true;
  }
  // Empty equals Empty and Null equals Null, but Empty does not equal Null.
  if (IsEmptyOrNull() || o.IsEmptyOrNull()) return type_ == o.type_;
  if (type_ == o.type_) {
    if (type_ == varString) return str_ == o.str_;
    if (type_ == varOleStr) return wstr_ == o.wstr_;
    if (type_ == varSingle || type_ == varDouble || type_ == varDate) return float_ == o.float_;
    return int_ == o.int_;
  }
  try {
    // One text operand makes it a text comparison: "1" equals the integer 1, "1.0" does not.
    // Otherwise both sides go through AsDouble, where True is -1 and so differs from the integer
    // 1.
    if (type_ == varString || type_ == varOleStr || o.type_ == varString || o.type_ == varOleStr)
      return AsString() == o.AsString();
    return AsDouble() == o.AsDouble();
  } catch (const EVariantError&) {
    // Kinds that cannot be converted are unequal; the comparison does not pass the exception on.
    return false;
  }
}

// The length is passed explicitly, as a string_view need not be zero-terminated and may contain
// zero characters.
std::u16string Utf8ToUtf16(std::string_view s) {
  const QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), static_cast<size_t>(q.size()));
}

std::string Utf16ToUtf8(std::u16string_view s) {
  const QString q = QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
  return q.toStdString();
}
