// Runtime basics: the exception hierarchy every layer raises and a few
// conversions between numbers and their texts.
//
// All texts are UTF-8. An exception carries nothing but its message; the
// classes only tell failures apart.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// Root of every exception the system raises: a message text, nothing else.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// Stream and memory failures.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
  using Exception::Exception;
};

// Programming errors and conversions.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
  using Exception::Exception;
};
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception("Abstract Error") {}
  using Exception::Exception;
};
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EAssertionFailed unless `condition` holds. The message names the
// unit and line, as "Assertion failure (ORB\kxORBCore, line 1070)".
void Assert(bool condition, std::string_view unit, int line);
std::string AssertionText(std::string_view unit, int line);

// Number texts. StrToInt raises EConvertError "'x' is not a valid integer value".
// An integer text, as the class library reads it: blanks (spaces) may lead;
// then one optional sign and decimal digits, or hexadecimal digits after
// "$" or "0x" (which name the bit pattern: "$FFFFFFFF" is -1 as int32_t);
// nothing may follow the digits, not even a blank. A value outside the
// type's range is no integer text.
std::string IntToStr(int64_t value);
int32_t StrToInt(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t def);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
// Shortest text that reads back as the same double ("12.5", "3", "-0.25").
std::string FloatToStr(double value);
// The class library's general number format: at most `digits` significant
// digits ("0.3" for 0.1 + 0.2), plain decimals where that is as short as
// the exponent form, no thousands separators, "." as decimal separator.
std::string FloatToStrGeneral(double value, int digits = 15);
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);

// The integer nearest to `v`, an exact half going to the even neighbour
// (banker's rounding: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
double RoundHalfEven(double v);

// Text helpers. Case rules touch only the ASCII letters a-z / A-Z.
std::string Trim(std::string_view s);  // drops bytes <= ' ' at both ends
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
// An SQL string literal: the text between single quotes, each quote doubled.
std::string QuotedStr(std::string_view s);
