// The rows that the data set and codec benchmarks share: packets of 8
// fields (short codes, Chinese names, integers, doubles, time stamps), by
// default 100,000 rows.
#pragma once

#include <map>
#include <string>

#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace bench_rows {

inline constexpr int kRows = 100000;

// A code such as "S100007" (appending avoids a false -Wrestrict of GCC 12).
inline std::string Code(const char* prefix, int number) {
  std::string s(prefix);
  s += std::to_string(number);
  return s;
}

inline TDataPacket MakePacket(int rows = kRows) {
  static const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
  static const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};
  TDataPacketBuilder b;
  const int code = b.AddString("SEATCODE", 10);
  const int name = b.AddString("CUSTNAME", 20);
  const int action = b.AddString("ACTIONCODE", 4);
  const int sort = b.AddInteger("SALESORT");
  const int qty = b.AddSmallInt("QTY");
  const int price = b.AddFloat("PRICE");
  const int amount = b.AddMoney("AMOUNT");
  const int at = b.AddDateTime("SOLDAT");
  const TDateTime start = EncodeDate(2026, 1, 1);
  for (int i = 0; i < rows; ++i) {
    b.AppendRow();
    b.SetString(code, Code("S", 100000 + (i * 7919) % rows));
    b.SetString(name, std::string(kSurnames[i % 10]) + kGiven[(i / 10) % 12] + kGiven[(i / 120) % 12]);
    b.SetString(action, Code("A", i % 13));
    b.SetInteger(sort, (i * 31) % 97);
    b.SetInteger(qty, 1 + i % 4);
    b.SetFloat(price, 80.0 + (i % 50) * 10.5);
    b.SetFloat(amount, (1 + i % 4) * (80.0 + (i % 50) * 10.5));
    b.SetDateTime(at, start + i / 1440.0);
  }
  return b.TakePacket();
}

// The encoded packet of `rows` rows, made once per size.
inline const std::string& PacketBytes(int rows = kRows) {
  static std::map<int, std::string> made;
  auto it = made.find(rows);
  if (it == made.end()) it = made.emplace(rows, EncodeDataPacket(MakePacket(rows))).first;
  return it->second;
}

}  // namespace bench_rows
