// Reading the binary form of a data packet (internal to platform/db): the
// checked byte reader, the header and metadata, one value of each type
// family, and the records, handed to a sink so that they can become the
// codec's model (DecodeDataPacket) or a data set's rows (DBStorePacket.h)
// by one reading.
//
// Every length, count and offset is checked against the bytes that remain
// before anything is allocated; a failure raises EDataPacketError naming
// what is wrong and the byte offset (DataPacket_internal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/db/DataPacketLayout.h"
#include "platform/db/DataPacket_internal.h"
#include "platform/rtl/LittleEndian.h"

namespace datapacket_detail {

// The bytes of a packet, read from a position on. `what` in each fetch
// names the item for the message when the packet ends inside it.
class TByteReader {
 public:
  TByteReader(const unsigned char* p, size_t n, size_t pos = 0) : p_(p), n_(n), pos_(pos) {}
  size_t Pos() const { return pos_; }
  size_t Left() const { return n_ - pos_; }
  void Need(size_t k, const char* what) const {
    if (__builtin_expect(Left() < k, 0)) Short(k, what);
  }
  const unsigned char* Take(size_t k, const char* what) {
    Need(k, what);
    const unsigned char* r = p_ + pos_;
    pos_ += k;
    return r;
  }
  uint64_t UInt(size_t k, const char* what) { return GetLEBytes(Take(k, what), k); }
  uint8_t U8(const char* what) { return *Take(1, what); }
  uint16_t U16(const char* what) { return static_cast<uint16_t>(UInt(2, what)); }
  uint32_t U32(const char* what) { return static_cast<uint32_t>(UInt(4, what)); }

 private:
  [[noreturn]] __attribute__((noinline, cold)) void Short(size_t k, const char* what) const;

  const unsigned char* p_;
  size_t n_;
  size_t pos_;
};

// The header and metadata of a binary packet.
struct TPacketHead {
  TDataPacket meta;          // Version, Flags, RawDataOffset, Fields, Params; no Rows
  uint32_t recordCount = 0;  // top-level records, as the header gives it
  size_t recordsAt = 0;      // byte offset of the first record (the end of the metadata)
};
TPacketHead ReadPacketHead(const unsigned char* data, size_t len);

// Reads the value of field `c` (whose status is dpfsValue) into `v`: Kind
// and the members the table of DataPacket.h gives it; text is appended to
// v.Str, which the caller empties first. Not for nested fields (their value
// is a detail count: ReadDetailCount).
void ReadValue(TByteReader& r, const TFieldCodec& c, TDataPacketValue& v);
uint32_t ReadDetailCount(TByteReader& r);

// Checks that `count` records of `l` can stand in the bytes left, and reads
// one record's field status bits (checking the bits past the last field).
void CheckRecordCount(const TByteReader& r, const TRecordLayout& l, uint64_t count);
const unsigned char* ReadFieldStatusBits(TByteReader& r, const TRecordLayout& l);
inline uint8_t FieldStatus(const unsigned char* bits, size_t k) { return (bits[k >> 2] >> ((k & 3) * 2)) & 3; }

// Reads `count` records of `l` (and the detail records that follow each of
// them, depth first) into `sink`, which provides:
//   void Reserve(uint64_t records);
//   Record BeginRecord(uint8_t status, size_t fields);
//   TDataPacketValue& ValueSlot(Record, size_t field);   // emptied, Status dpfsValue
//   void ValueRead(Record, size_t field, TDataPacketValue& v);  // the value read into the slot
//   void NoValue(Record, size_t field, uint8_t status);  // dpfsNull, dpfsNotChanged, ...
//   Sink Details(Record, size_t field);                 // a nested field's detail records
template <class Sink>
void ReadRecords(TByteReader& r, const TRecordLayout& l, uint64_t count, Sink& sink) {
  CheckRecordCount(r, l, count);
  sink.Reserve(count);
  const size_t nf = l.fields.size();
  std::vector<uint32_t> details(l.hasNested ? nf : 0);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t status = r.U8("a record status");
    const unsigned char* bits = ReadFieldStatusBits(r, l);
    auto rec = sink.BeginRecord(status, nf);
    for (size_t k = 0; k < nf; ++k) {
      const uint8_t st = FieldStatus(bits, k);
      const TFieldCodec& c = l.fields[k];
      if (st != dpfsValue) {
        sink.NoValue(rec, k, st);
      } else if (c.base == dptNested) {
        details[k] = ReadDetailCount(r);
      } else {
        TDataPacketValue& v = sink.ValueSlot(rec, k);
        ReadValue(r, c, v);
        sink.ValueRead(rec, k, v);
      }
    }
    if (!l.hasNested) continue;
    for (size_t k = 0; k < nf; ++k) {
      const TFieldCodec& c = l.fields[k];
      if (c.base != dptNested || FieldStatus(bits, k) != dpfsValue) continue;
      auto detail = sink.Details(rec, k);
      ReadRecords(r, *c.child, details[k], detail);
    }
  }
}

// Reads the records of a packet whose metadata (`fields`) ends at byte
// `at`: `read(reader, layout)` reads them all; what is left after them is
// refused. Each BCD cell is taken as its field's size and, when that
// reading fails, as 18 bytes (the first failure is reported when both do);
// answers the cell size that read (0: the fields' own), as
// TDataPacket::BcdCellSize. `read` starts afresh each time.
template <class Read>
uint8_t ReadPacketRecords(const unsigned char* data, size_t len, size_t at, const std::vector<TDataPacketField>& fields,
                          Read&& read) {
  auto attempt = [&](uint8_t bcdCellSize) {
    const auto layout = BuildLayout(fields, bcdCellSize);
    TByteReader r(data, len, at);
    read(r, *layout);
    if (r.Left() != 0) FailAt(r.Pos(), Num(r.Left()) + " bytes left over after the last record");
  };
  try {
    attempt(0);
    return 0;
  } catch (const EDataPacketError&) {
    if (!HasBcdOfOtherSize(fields)) throw;
    const std::exception_ptr first = std::current_exception();
    try {
      attempt(18);
    } catch (const EDataPacketError&) {
      std::rethrow_exception(first);
    }
    return 18;
  }
}

}  // namespace datapacket_detail
