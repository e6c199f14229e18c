// Variants with the 16-bit OLE Automation variant type, and OLE-style
// safe arrays (descriptor fields, bounds in descriptor order, one data
// block for fixed-size elements, element slots for strings, wide strings
// and variants).
//
// In memory a string variant (varString) holds UTF-8, an OLE string
// (varOleStr) UTF-16. Booleans hold the OLE Boolean: -1 for True, 0 for
// False. Currency holds the amount times 10000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysUtils.h"

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varDecimal = 0x000E;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varString = 0x0100;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

// Safe-array feature flags.
constexpr uint16_t FADF_AUTO = 0x0001;
constexpr uint16_t FADF_STATIC = 0x0002;
constexpr uint16_t FADF_FIXEDSIZE = 0x0010;
constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;
constexpr uint16_t FADF_BSTR = 0x0100;
constexpr uint16_t FADF_VARIANT = 0x0800;

struct TSafeArrayBound {
  uint32_t cElements = 0;
  int32_t lLbound = 0;
};

class Variant;

// An OLE-style safe array. The descriptor fields are public as in the
// platform's record; the data block is owned and typed by ElementType().
//
// Life cycle: construct (the descriptor, no data block), fill cbElements,
// fFeatures and rgsabound, then AllocData(). VarArrayCreate does all of it.
class TSafeArray {
 public:
  // A descriptor for `dims` dimensions whose elements are of `element_type`
  // (the low 12 bits of the array's variant type).
  TSafeArray(TVarType element_type, uint16_t dims);
  ~TSafeArray();
  TSafeArray(const TSafeArray& other);
  TSafeArray& operator=(const TSafeArray&) = delete;

  uint16_t cDims;
  uint16_t fFeatures = 0;
  uint32_t cbElements = 0;
  uint32_t cLocks = 0;
  // One record per dimension, in descriptor order (the last dimension first).
  std::vector<TSafeArrayBound> rgsabound;

  TVarType ElementType() const { return element_type_; }
  // Slot width that the element type has on the wire and in this block:
  // 1, 2, 4 or 8 for fixed-size types, 4 for string and OLE-string
  // references, 16 for variants; 0 for a type that has no array form.
  static uint32_t ElementSizeOf(TVarType element_type);
  // True for the element types stored as one block of bytes.
  static bool IsBlockType(TVarType element_type);

  // Product of the element counts of all bound records (64 bits: it may
  // exceed what a block can hold, which AllocData refuses).
  uint64_t ElementCount() const;
  // Allocates the data block for the bounds and element size, every slot
  // empty (zero bytes, empty strings, empty variants). Raises
  // EVariantError when the byte size does not fit in 32 bits and
  // EOutOfMemory when it cannot be had. Block contents are zeroed unless
  // `zero_fill` is false (for a caller that overwrites the whole block).
  void AllocData(bool zero_fill = true);
  bool HasData() const { return allocated_; }

  // Fixed-size types: the data block (ElementCount() * cbElements bytes).
  uint8_t* Data() { return block_.get(); }
  const uint8_t* Data() const { return block_.get(); }
  size_t DataSize() const { return block_size_; }

  // Element slots of reference types. REQUIRES: the matching element type.
  std::string& StringAt(size_t i) { return strings_[i]; }
  const std::string& StringAt(size_t i) const { return strings_[i]; }
  std::u16string& WideAt(size_t i) { return wides_[i]; }
  const std::u16string& WideAt(size_t i) const { return wides_[i]; }
  Variant& VariantAt(size_t i);
  const Variant& VariantAt(size_t i) const;

  // Address of slot i: the block's start plus i * cbElements for block
  // types, the slot object for reference types.
  void* Element(size_t i);

  void Lock() { ++cLocks; }
  void Unlock() {
    if (cLocks) --cLocks;
  }

 private:
  TVarType element_type_;
  bool allocated_ = false;
  std::unique_ptr<uint8_t[]> block_;
  size_t block_size_ = 0;
  std::vector<std::string> strings_;
  std::vector<std::u16string> wides_;
  std::vector<Variant> variants_;
};

// Creates a one-dimensional array of `count` elements from `low`, slots
// empty, feature flags as the platform sets them for such an array.
std::unique_ptr<TSafeArray> VarArrayCreate1(TVarType element_type, uint32_t count, int32_t low = 0);

class Variant {
 public:
  Variant() = default;
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept = default;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept = default;
  ~Variant();

  // Convenience constructors for the common kinds.
  Variant(int32_t v) { SetInteger(v); }                  // varInteger
  Variant(double v) { SetDouble(v); }                    // varDouble
  Variant(bool v) { SetBoolean(v); }                     // varBoolean
  Variant(const char* utf8) { SetString(utf8); }         // varString
  Variant(const std::string& utf8) { SetString(utf8); }  // varString
  Variant(std::u16string w) { SetOleStr(std::move(w)); }

  static Variant Null() {
    Variant v;
    v.type_ = varNull;
    return v;
  }
  // A one-dimensional array of bytes (varArray | varByte), as data packets travel.
  static Variant FromBytes(const void* data, size_t size, int32_t low_bound = 0);
  static Variant FromByteString(std::string_view bytes, int32_t low_bound = 0) {
    return FromBytes(bytes.data(), bytes.size(), low_bound);
  }

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsEmptyOrNull() const { return type_ == varEmpty || type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0; }

  // Releases the value: the variant becomes empty.
  void Clear();

  // Setters of each kind; each replaces the old value.
  void SetSmallInt(int16_t v) { SetInt(varSmallint, v); }
  void SetInteger(int32_t v) { SetInt(varInteger, v); }
  void SetSingle(float v) { SetFloat(varSingle, v); }
  void SetDouble(double v) { SetFloat(varDouble, v); }
  void SetCurrency(int64_t scaled) { SetInt(varCurrency, scaled); }  // amount * 10000
  void SetDate(double ole_date) { SetFloat(varDate, ole_date); }
  void SetOleStr(std::u16string w);
  void SetBoolean(bool v) { SetInt(varBoolean, v ? -1 : 0); }
  void SetShortInt(int8_t v) { SetInt(varShortInt, v); }
  void SetByte(uint8_t v) { SetInt(varByte, v); }
  void SetWord(uint16_t v) { SetInt(varWord, v); }
  void SetLongWord(uint32_t v) { SetInt(varLongWord, v); }
  void SetInt64(int64_t v) { SetInt(varInt64, v); }
  void SetString(std::string utf8);
  // Sets an array; `type` carries varArray and the element type.
  void SetArray(TVarType type, std::unique_ptr<TSafeArray> array);
  // Sets a bare type with no value (tests and readers of refused tags).
  void SetRawType(TVarType type) {
    Clear();
    type_ = type;
  }

  // Raw stored values. Integer kinds, Booleans (-1/0) and currency (scaled)
  // share RawInt; Single, Double and Date share RawFloat.
  int64_t RawInt() const { return int_; }
  double RawFloat() const { return float_; }
  const std::string& RawString() const { return str_; }
  const std::u16string& RawOleStr() const { return wstr_; }
  TSafeArray* Array() { return array_.get(); }
  const TSafeArray* Array() const { return array_.get(); }

  // Conversions as the platform's variant operators do them. Raise
  // EVariantError "Could not convert variant of type (X) into type (Y)".
  int64_t AsInt64() const;
  int32_t AsInteger() const;
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsString() const;  // UTF-8; empty for empty/null
  std::u16string AsOleStr() const;

  // Value equality for scalars (same kind after conversion); arrays compare
  // by type, bounds and contents.
  bool operator==(const Variant& other) const;

 private:
  void SetInt(TVarType t, int64_t v) {
    Clear();
    type_ = t;
    int_ = v;
  }
  void SetFloat(TVarType t, double v) {
    Clear();
    type_ = t;
    float_ = v;
  }

  TVarType type_ = varEmpty;
  int64_t int_ = 0;
  double float_ = 0;
  std::string str_;
  std::u16string wstr_;
  std::unique_ptr<TSafeArray> array_;
};

// The bytes of a one-dimensional byte array (a data packet). Raises
// EVariantError when `v` is no such array.
std::string_view VarArrayBytes(const Variant& v);
// Name of a variant type as error texts give it ("Integer", "OleStr", "Array Byte").
std::string VarTypeName(TVarType type);
// UTF-16 <-> UTF-8 (invalid sequences become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
