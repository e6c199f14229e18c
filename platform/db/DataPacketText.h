// Text conversions of the data packet codec (internal to platform/db): the
// wire code page of string fields and memos, and the UTF-16LE of Unicode
// fields. Each appends to `out`.
//
// Unlike the runtime's Utf8ToUtf16 / Utf16ToUtf8 (Variants.h), which work on
// char16_t strings and replace what does not convert, these work on the
// packet's bytes and lose nothing: text that does not convert exactly is
// refused (false), so that the caller can keep the raw bytes instead.
#pragma once

#include <string>
#include <string_view>

namespace datapacket_detail {

// Wire code page (GB18030) text to UTF-8. False when the bytes are not text
// that converts back to exactly the same bytes (then `out` is unspecified).
bool WireToUtf8(std::string_view wire, std::string& out);
// UTF-8 to the wire code page. False for invalid UTF-8.
bool Utf8ToWire(std::string_view utf8, std::string& out);

// UTF-16LE bytes (an even count) to UTF-8; a lone surrogate becomes its
// 3-byte form, so that DecodeUtf16LeBytes and EncodeUtf16LeBytes give back
// exactly the bytes read.
void DecodeUtf16LeBytes(std::string_view utf16le, std::string& out);
// UTF-8 (3-byte forms of surrogates accepted) to UTF-16LE bytes. False for
// invalid UTF-8.
bool EncodeUtf16LeBytes(std::string_view utf8, std::string& out);

}  // namespace datapacket_detail
