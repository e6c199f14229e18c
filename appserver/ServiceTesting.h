// Reading the answers of the box-office services in tests: packets, their
// fields' shapes and their columns as text.
#pragma once

#include <string>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/rtl/Variants.h"

// The packet of a byte-array answer (raises for anything else).
inline TDataPacket AnswerPacket(const Variant& answer) {
  if (!answer.IsArray()) throw Exception("the answer is no packet: " + VarTypeName(answer.VarType()));
  return DecodeDataPacket(VarArrayBytes(answer));
}

// A field's kind and size as tests spell it: "String(8)", "Fixed(8)",
// "Int16", "Int32", "Int64", "Float", "SQLTimeStamp", "Nested(n)", ...
inline std::string FieldShape(const TDataPacketField& f) {
  switch (f.BaseType()) {
    case dptString:
      return (f.SubType() == "FixedChar" ? "Fixed(" : "String(") + std::to_string(f.Width()) + ")";
    case dptInt:
      return "Int" + std::to_string(f.Size * 8);
    case dptFloat:
      return "Float";
    case dptBCD:
      return "BCD";
    case dptSQLTimeStamp:
      return "SQLTimeStamp";
    case dptNested:
      return "Nested(" + std::to_string(f.Children.size()) + ")";
    default:
      return "type " + std::to_string(f.BaseType());
  }
}

// "NAME:Shape" of every field, joined by blanks.
inline std::string FieldShapes(const std::vector<TDataPacketField>& fields) {
  std::string out;
  for (const TDataPacketField& f : fields) out += (out.empty() ? "" : " ") + f.Name + ":" + FieldShape(f);
  return out;
}

// The text of a value: strings as they are, numbers in decimal, time stamps
// "yyyy-mm-dd hh:nn", "-" for NULL.
inline std::string ValueText(const TDataPacketValue& v) {
  if (v.IsNull()) return "-";
  switch (v.Kind) {
    case dvkInt:
      return std::to_string(v.Int);
    case dvkFloat:
      return FloatToStr(v.Float);
    case dvkSQLTimeStamp: {
      char b[32];
      std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u", v.SQL.Year, v.SQL.Month, v.SQL.Day, v.SQL.Hour,
                    v.SQL.Minute);
      return b;
    }
    default:
      return v.Str;
  }
}

// The values of field `name` in every row, joined by ",".
inline std::string Column(const TDataPacket& p, const std::string& name) {
  const int f = p.FieldIndex(name);
  if (f < 0) return "no field " + name;
  std::string out;
  for (size_t r = 0; r < p.Rows.size(); ++r)
    out += (r ? "," : "") + ValueText(p.Rows[r].Values[static_cast<size_t>(f)]);
  return out;
}
