// Internal parts of the data packet codec shared by its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace datapacket_detail {

// Wire code page (GB18030) text to UTF-8, appended to `out`. False when the
// bytes are not text that converts back to exactly the same bytes (then
// `out` is unspecified).
bool WireToUtf8(std::string_view wire, std::string& out);
// UTF-8 to the wire code page, appended to `out`. False for invalid UTF-8.
bool Utf8ToWire(std::string_view utf8, std::string& out);

// UTF-16LE bytes to UTF-8 (a lone surrogate becomes its 3-byte form) and back.
void Utf16ToUtf8(std::string_view utf16le, std::string& out);
bool Utf8ToUtf16(std::string_view utf8, std::string& out);

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
constexpr int64_t kDayNumberOf1970 = 719163;  // packet day number of 1970-01-01

// Number of field descriptors of `fields` and of everything nested below
// them (the header's count; a nested field's size counts its Children so).
size_t CountFields(const std::vector<TDataPacketField>& fields);

// The XML form.
TDataPacket DecodeDataPacketXml(const char* data, size_t len);

}  // namespace datapacket_detail
