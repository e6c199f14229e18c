// What the sources of the data packet codec share (internal to platform/db):
// the format's constants, the error texts of reading and writing, the
// resolution of "not changed" values, and the entry points of the binary
// reader and writer and of the XML reader.
//
// The codec's sources: DataPacket.cpp (the model and the public entry
// points), DataPacketLayout (how a field's values are laid out, BCD cells),
// DataPacketReader (binary reading), DataPacketWriter.cpp (binary writing),
// DataPacketXml.cpp (XML reading), DataPacketText (text conversions),
// DataPacketBuilder.cpp (TDataPacketBuilder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace datapacket_detail {

inline constexpr uint32_t kMagic = 0xBDE01996u;
inline constexpr uint32_t kHeaderSize = 24;
// Nesting bound of data sets, reading and writing alike (the stack of a
// hostile packet's reader stays small).
inline constexpr int kMaxDepth = 16;
inline constexpr double kMsPerDay = 86400000.0;
inline constexpr int32_t kDayOfOleEpoch = 693594;    // packet day number of 1899-12-30
inline constexpr int64_t kDayNumberOf1970 = 719163;  // packet day number of 1970-01-01

// Raise EDataPacketError: "Invalid data packet: <what> (at byte offset n)"
// for input, "Cannot write data packet: <what>" for a model.
[[noreturn]] void FailAt(size_t offset, const std::string& what);
[[noreturn]] void Fail(const std::string& what);
// 'text' and a number, as messages give them.
std::string Quoted(std::string_view s);
std::string Num(uint64_t v);

// SUBTYPE values of blobs holding text in the wire code page.
bool IsMemoSubType(const std::string& subtype);
// Date, time, timestamp or SQL timestamp.
bool IsDateKind(TDataPacketValueKind k);
// The parts of a TDateTime as an SQL timestamp (to the millisecond).
TSQLTimeStamp SqlFromDateTime(TDateTime dt);
// A fixed integer property value (size 1, 2, 4 or 8); false for anything else.
bool TryInteger(const TDataPacketProp* p, int64_t& out);

// Number of field descriptors of `fields` and of everything nested below
// them (the header's count; a nested field's size counts its Children so).
size_t CountFields(const std::vector<TDataPacketField>& fields);

// The record each record replaces (0-based, or -1): by the change log, or,
// with none, as in a delta, the original (dprsOriginal) just before a
// modified record (dprsModified). `statuses` are the record statuses.
std::vector<int64_t> PreviousVersions(const std::vector<uint8_t>& statuses, const std::vector<TChangeLogEntry>& log);
// CHANGE_LOG of `params` as triples (empty when absent or not an integer array).
std::vector<TChangeLogEntry> ChangeLogOf(const std::vector<TDataPacketProp>& params);
// Every record a CHANGE_LOG entry names is one of the `records` (an XML
// packet has no byte offset to report). Raises EDataPacketError.
void CheckChangeLog(const std::vector<TDataPacketProp>& params, size_t records, size_t at, bool xml);

// The binary form, read (the bytes start with the magic) and written.
TDataPacket DecodeBinaryPacket(const unsigned char* data, size_t len);
std::string EncodeBinaryPacket(const TDataPacket& packet);
// The XML form.
TDataPacket DecodeXmlPacket(const char* data, size_t len);
// Whether `data` holds the XML form: its first byte after a UTF-8 byte
// order mark and blanks is '<'.
bool IsXmlPacket(const void* data, size_t len);

}  // namespace datapacket_detail
