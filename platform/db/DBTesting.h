// Support for the tests of platform/db (header only, used by no library
// code): packets written out byte by byte, field descriptors and rows made
// in code, and a data set's column as one text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/DB.h"
#include "platform/db/DataPacket.h"

namespace db_testing {

// Little-endian bytes of a packet written out by hand.
struct B {
  std::string s;
  B& u8(unsigned v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  B& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  B& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  B& raw(std::string_view r) {
    s += r;
    return *this;
  }
  B& hex(const char* h) {  // "A1 1F 0B 00"
    for (const char* p = h; *p;) {
      if (*p == ' ') {
        ++p;
        continue;
      }
      s.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
      p += 2;
    }
    return *this;
  }
  B& name(std::string_view n) { return u8(static_cast<unsigned>(n.size())).raw(n); }    // 1-byte length
  B& text(std::string_view t) { return name(t); }                                       // 1-byte length
  B& text2(std::string_view t) { return u16(static_cast<unsigned>(t.size())).raw(t); }  // 2-byte length
  B& f64(double d) {
    char b[8];
    std::memcpy(b, &d, 8);
    return raw(std::string_view(b, 8));
  }
  // A field descriptor with no properties, or with WIDTH.
  B& field(std::string_view n, unsigned size, unsigned type, int width = -1) {
    name(n).u16(size).u16(type).u16(0);
    if (width < 0) return u16(0);
    return u16(1).name("WIDTH").u16(2).u16(2).u16(static_cast<unsigned>(width));
  }
};

// A field descriptor with its property bytes already written.
inline B Field(std::string_view name, unsigned size, unsigned type, unsigned attrs, unsigned propCount,
               const B& props = {}) {
  B b;
  b.name(name).u16(size).u16(type).u16(attrs).u16(propCount).raw(props.s);
  return b;
}
inline B WidthProp(unsigned w) { return B().name("WIDTH").u16(2).u16(2).u16(w); }

// Header + metadata + records.
inline std::string Packet(unsigned version, unsigned fieldCount, uint32_t recordCount, const std::string& meta,
                          const std::string& records) {
  B h;
  h.hex("96 19 E0 BD").u32(version).u32(24).u16(fieldCount).u32(recordCount).u32(3).u16(24 + meta.size());
  return h.s + meta + records;
}
inline std::string Packet(unsigned version, unsigned fieldCount, uint32_t recordCount, const B& meta,
                          const B& records) {
  return Packet(version, fieldCount, recordCount, meta.s, records.s);
}

inline std::string Hex(std::string_view s) {
  std::string r;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    r += b;
  }
  return r;
}

// The golden packet: strings with 1- and 2-byte prefixes, a double, a date, a
// timestamp and NULLs.
inline std::string GoldenPlain() {
  B meta;
  meta.raw(Field("CODE", 1, 0x49, 0, 1, WidthProp(10)).s)
      .raw(Field("NOTE", 2, 0x49, 0x04, 1, WidthProp(300)).s)
      .raw(Field("PRICE", 8, 0x04, 0, 0).s)
      .raw(Field("DAY", 4, 0x06, 0, 0).s)
      .raw(Field("AT", 8, 0x08, 0, 0).s)
      .u16(1)
      .name("LCID")
      .u16(4)
      .u16(1)
      .u32(2052);
  B rec;
  rec.u8(0).u16(0x0000);               // every field has a value
  rec.u8(2).raw("A1");                 // CODE
  rec.u16(4).hex("C3 FB D5 C5");       // NOTE 名张 in the wire code page
  rec.hex("00 00 00 00 00 00 29 40");  // PRICE 12.5
  rec.hex("A1 1F 0B 00");              // DAY 1996-11-30
  rec.hex("00 00 8F 31 E9 84 CC 42");  // AT 1988-05-03 12:00
  rec.u8(0).u8(0x04).u8(0x01);         // NOTE and AT NULL
  rec.u8(0);                           // CODE ""
  rec.f64(-0.25).hex("01 00 00 00");   // PRICE, DAY 0001-01-01
  return Packet(1, 5, 2, meta.s, rec.s);
}

// A change log of an insert, a modification of it and a delete.
inline std::string GoldenChangeLog() {
  B meta;
  meta.raw(Field("ID", 4, 0x01, 0, 0).s).raw(Field("NAME", 1, 0x49, 0, 1, WidthProp(20)).s);
  meta.u16(1).name("CHANGE_LOG").u16(4).u16(0x82).u32(9);
  for (uint32_t v : {1u, 0u, 4u, 2u, 1u, 8u, 3u, 0u, 2u}) meta.u32(v);
  B rec;
  rec.u8(0x05).u8(0x00).u32(1).u8(1).raw("a");  // inserted, then replaced
  rec.u8(0x0C).u8(0x02).u8(1).raw("b");         // the edit: ID not changed
  rec.u8(0x02).u8(0x04).u32(7);                 // deleted, NAME NULL
  return Packet(1, 2, 3, meta.s, rec.s);
}

// ID, NAME, QTY, NOTE (2-byte length) and the data-set properties `params`.
inline B ItemsMeta(const B& params) {
  B meta;
  meta.field("ID", 4, 0x01).field("NAME", 1, 0x49, 20).field("QTY", 4, 0x01).field("NOTE", 2, 0x49, 300);
  meta.raw(params.s);
  return meta;
}

inline const std::string kLongNote(280, 'n');

// A packet saved with pending changes: record 3 is an edit of record 2 that
// changed only QTY, record 4 was inserted with QTY never assigned, record 5
// deleted. The properties stand as edited packets have them.
inline std::string ChangeLogBytes() {
  B params;
  params.u16(2).text("CHANGE_LOG").u16(4).u16(0x82).u32(9);
  for (uint32_t v : {3u, 2u, 8u, 4u, 0u, 4u, 5u, 0u, 2u}) params.u32(v);
  params.text("AUTOINCVALUE").u16(4).u16(1).u32(6);
  B rows;
  rows.u8(0x00).u8(0x00).u32(1).text("a").u32(5).text2("n1");
  rows.u8(0x01).u8(0x00).u32(2).text("b").u32(6).text2(kLongNote);
  rows.u8(0x08).u8(0x8A).u32(7);            // ID, NAME, NOTE not changed
  rows.u8(0x04).u8(0x60).u32(3).text("c");  // QTY not changed, NOTE NULL
  rows.u8(0x02).u8(0x00).u32(4).text("d").u32(1).text2("n4");
  return Packet(1, 4, 5, ItemsMeta(params), rows);
}

// The packet reads and writes back byte for byte, and passes the self check.
inline void ExpectRoundTrip(const std::string& bytes) {
  const TDataPacket p = DecodeDataPacket(bytes);
  const std::string again = EncodeDataPacket(p);
  EXPECT_EQ(Hex(again), Hex(bytes));
  EXPECT_TRUE(DataPacketSelfCheck(bytes.data(), bytes.size()));
}

// Descriptors and rows made in code.
inline TDataPacketField StringField(const std::string& name, int width) {
  TDataPacketBuilder b;
  b.AddString(name, width);
  return b.Field(0);
}
inline TDataPacketField IntegerField(const std::string& name, int size) {
  TDataPacketBuilder b;
  b.AddInteger(name, size);
  return b.Field(0);
}
inline TDataPacketField FloatField(const std::string& name) {
  TDataPacketBuilder b;
  b.AddFloat(name);
  return b.Field(0);
}
inline TDataPacketField NestedField(const std::string& name, std::vector<TDataPacketField> children) {
  TDataPacketField f;
  f.Name = name;
  f.Type = dptNestedWord;
  f.Size = static_cast<uint16_t>(children.size());
  f.Children = std::move(children);
  return f;
}
inline TDataPacketRow Row(std::vector<TDataPacketValue> values, uint8_t status = dprsUnmodified) {
  TDataPacketRow r;
  r.Status = status;
  r.Values = std::move(values);
  return r;
}
inline TDataPacketValue Text(const char* s) { return TDataPacketValue::FromString(s); }

// Orders as the server would send them: ORDERCODE, SEATCOUNT, ORDERSTATUS, CREATEUSER.
inline std::string OrdersPacket() {
  TDataPacketBuilder b;
  b.AddString("ORDERCODE", 20);
  b.AddInteger("SEATCOUNT");
  b.AddString("ORDERSTATUS", 1);
  b.AddString("CREATEUSER", 8);
  b.AddFloat("RECEIVABLES");
  b.AddDateTime("CREATETIME");
  struct Row {
    const char* code;
    int seats;
    const char* status;
    const char* user;
    double amount;
  } rows[] = {
      {"O-003", 2, "A", "u1", 100.5}, {"O-001", 0, "A", "u1", 0},  {"O-005", 3, "B", "u2", 30},
      {"O-002", 1, "A", "u2", 12.25}, {"O-004", 4, "A", "u1", 80}, {"", 1, "A", "u1", 5},
  };
  for (const auto& r : rows) {
    b.AppendRow();
    b.SetString(0, r.code);
    b.SetInteger(1, r.seats);
    b.SetString(2, r.status);
    b.SetString(3, r.user);
    b.SetFloat(4, r.amount);
    b.SetDateTime(5, EncodeDate(2024, 5, 1) + r.seats);
  }
  return b.Encode();
}

// The texts of `field` down the view, joined by ','.
inline std::string Column(TDataSet& ds, const char* field) {
  std::string out;
  for (int i = 0; i < ds.RecordCount(); ++i) {
    if (i) out += ',';
    out += ds.TextAt(i, ds.FieldByName(field));
  }
  return out;
}

}  // namespace db_testing
