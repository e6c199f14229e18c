// The XML form of a data packet: read into the same model as the binary form.
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/db/DataPacket_internal.h"

namespace datapacket_detail {

namespace {

// Reads the XML text in two stages: Parse turns it into a tree of Elements, and DecodeXmlPacket
// walks that tree to fill a TDataPacket. ReadFields comes first, because ReadRows needs both the
// field types and the XML names, which are held in XmlFields in step with the field list.
// ReadValue then turns each row attribute into a typed value with the small parsers for numbers,
// dates and base64. Nested data sets make ReadFields and ReadRows call themselves on the matching
// child elements. Bad input ends in an EDataPacketError carrying a line number.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::unique_ptr<Element>> children;
  long long line = 0;

  // Returns null when the attribute is absent, which callers use to tell a missing attribute from
  // an empty one. The pointer lives as long as the element.
  const std::string* Attr(std::string_view n) const {
    for (const auto& a : attrs)
      if (a.first == n) return &a.second;
    return nullptr;
  }
  // Gives the first child of that name; later ones with the same name are not looked at.
  const Element* Child(std::string_view n) const {
    for (const auto& c : children)
      if (c->name == n) return c.get();
    return nullptr;
  }
};

[[noreturn]] void Fail(long long line, const std::string& what) {
  throw EDataPacketError("Invalid XML data packet: " + what + " (line " + IntToStr(line) + ")");
}

std::unique_ptr<Element> Parse(const char* data, size_t len) {
  // The reader works on the caller's bytes without copying them, so they must stay in place until
  // parsing ends. The tree holds its own strings and does not depend on them afterwards.
  QXmlStreamReader xml(QByteArray::fromRawData(data, static_cast<qsizetype>(len)));
  std::unique_ptr<Element> root;
  // The open elements from the root down. Raw pointers stay good while the child lists grow,
  // because those lists move only the owning pointers, not the elements.
  std::vector<Element*> stack;
  while (!xml.atEnd()) {
    const auto tok = xml.readNext();
    if (tok == QXmlStreamReader::StartElement) {
      // Bounds the depth of the tree, and with it the recursion when the elements are destroyed.
      // An element is accepted with up to 64 open ones above it.
      if (stack.size() > 64) Fail(xml.lineNumber(), "elements nested too deeply");
      auto e = std::make_unique<Element>();
      e->name = xml.name().toString().toStdString();
      e->line = xml.lineNumber();
      for (const auto& a : xml.attributes())
        e->attrs.emplace_back(a.name().toString().toStdString(), a.value().toString().toStdString());
      Element* raw = e.get();
      if (stack.empty()) {
        if (root) Fail(xml.lineNumber(), "more than one root element");
        root = std::move(e);
      } else {
        stack.back()->children.push_back(std::move(e));
      }
      stack.push_back(raw);
    } else if (tok == QXmlStreamReader::EndElement) {
      stack.pop_back();
    }
  }
  // A syntax error also ends the loop, so it has to be checked before the tree is used.
  if (xml.hasError()) Fail(xml.lineNumber(), "not well-formed XML: " + xml.errorString().toStdString());
  if (!root) Fail(xml.lineNumber(), "no root element");
  return root;
}

bool ParseInt(std::string_view s, int64_t& v) {
  // from_chars does not accept a leading plus sign.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must take up the whole text: "12x" stops at the x and is refused.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// No sign is accepted, so "-1" fails here instead of wrapping to a huge number.
bool ParseUInt(std::string_view s, uint64_t& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// Reads exactly n digits from pos. On failure v may hold a partial number, so it counts only when
// the result is true.
bool Digits(std::string_view s, size_t pos, size_t n, int& v) {
  if (pos + n > s.size()) return false;
  v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// yyyymmdd or yyyy-mm-dd; `used` = characters read.
bool ParseDate(std::string_view s, int& y, int& m, int& d, size_t& used) {
  // "2024-03-15" fails in this form at the first hyphen and is read by the next one, which
  // overwrites the parts already set. `used` then is 10, against 8 for "20240315".
  if (Digits(s, 0, 4, y) && Digits(s, 4, 2, m) && Digits(s, 6, 2, d)) {
    used = 8;
  } else if (s.size() >= 10 && s[4] == '-' && s[7] == '-' && Digits(s, 0, 4, y) && Digits(s, 5, 2, m) &&
             Digits(s, 8, 2, d)) {
    used = 10;
  } else {
    return false;
  }
  return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

// hh:nn:ss followed by nothing, zzz or .zzz.
bool ParseTime(std::string_view s, int& h, int& n, int& sec, int& ms) {
  ms = 0;
  if (!(s.size() >= 8 && s[2] == ':' && s[5] == ':' && Digits(s, 0, 2, h) && Digits(s, 3, 2, n) &&
        Digits(s, 6, 2, sec)))
    return false;
  std::string_view rest = s.substr(8);
  if (!rest.empty() && rest[0] == '.') rest.remove_prefix(1);
  // Milliseconds need all three digits, so 08:05:09.250 and 08:05:09250 are read alike, while
  // 08:05:09.5 is refused.
  if (!rest.empty() && !(rest.size() == 3 && Digits(rest, 0, 3, ms))) return false;
  return h < 24 && n < 60 && sec < 60;
}

struct Parts {
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
};

bool ParseDateTime(std::string_view s, Parts& p) {
  size_t used;
  if (!ParseDate(s, p.y, p.m, p.d, used)) return false;
  std::string_view rest = s.substr(used);
  // A date alone means midnight, as the time parts keep their zeros.
  if (rest.empty()) return true;
  if (rest[0] != 'T' && rest[0] != ' ') return false;
  return ParseTime(rest.substr(1), p.h, p.n, p.s, p.ms);
}

// Moves the day count from its 1970 base to the one that packet dates use.
int64_t DayNumber(const Parts& p) {
  return DaysFromCivil(p.y, static_cast<unsigned>(p.m), static_cast<unsigned>(p.d)) + kDayNumberOf1970;
}

bool DecodeBase64(std::string_view s, std::string& out) {
  const QByteArray in(s.data(), static_cast<qsizetype>(s.size()));
  // Without the abort option Qt skips characters outside the alphabet, and damaged text would pass
  // as shorter data.
  auto r = QByteArray::fromBase64Encoding(in, QByteArray::AbortOnBase64DecodingErrors);
  if (!r) {
    // Tolerate line breaks and spaces inside the text.
    QByteArray clean;
    // Only after the strict attempt fails is the text copied without white space and tried once
    // more; any other stray character still makes it fail.
    for (char c : s)
      if (c != '\r' && c != '\n' && c != ' ' && c != '\t') clean.push_back(c);
    r = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return false;
  }
  out.assign(r.decoded.constData(), static_cast<size_t>(r.decoded.size()));
  return true;
}

struct TypeName {
  const char* name;
  uint16_t type;
  uint16_t size;
};

// Maps a fieldtype name to the type word and size of the binary form. Size 0 is a placeholder for
// strings and nested sets, which ReadFields replaces; r8 and r10 share a type and differ only in
// size.
const TypeName kTypes[] = {
    {"i1", dptInt, 1},
    {"i2", dptInt, 2},
    {"i4", dptInt, 4},
    {"i8", dptInt, 8},
    {"ui1", dptUInt, 1},
    {"ui2", dptUInt, 2},
    {"ui4", dptUInt, 4},
    {"ui8", dptUInt, 8},
    {"boolean", dptBool, 2},
    {"r4", dptSingle, 4},
    {"r8", dptFloat, 8},
    {"r10", dptFloat, 10},
    {"fixed", dptBCD, 18},
    {"fixedFMT", dptFMTBCD, 18},
    {"date", dptDate, 4},
    {"time", dptTime, 4},
    {"dateTime", dptTimeStamp, 8},
    {"SQLdateTime", dptSQLTimeStamp, 16},
    {"string", dptString | dpfVarying, 0},
    {"string.uni", dptWString | dpfVarying, 0},
    {"bin.hex", dptBytes | dpfVarying, 4},
    {"nested", dptNestedWord, 0},
};

const TypeName* FindType(std::string_view n) {
  for (const auto& t : kTypes)
    if (n == t.name) return &t;
  return nullptr;
}

// Each field's name in ROW attributes and its element name in nested rows.
struct XmlFields {
  std::vector<std::string> attrNames;
  std::vector<std::unique_ptr<XmlFields>> children;  // per field, for nested ones
};

bool IsTrue(const std::string* s) { return s && (*s == "true" || *s == "TRUE" || *s == "True"); }

TDataPacketProp ParamProp(const Element& e) {
  const std::string* name = e.Attr("Name");
  const std::string* value = e.Attr("Value");
  const std::string* type = e.Attr("Type");
  if (!name || !value) Fail(e.line, "PARAM without Name or Value");
  const bool roundtrip = IsTrue(e.Attr("Roundtrip"));
  TDataPacketProp p;
  // A PARAM without Type is taken as a string. That name is in the table, so a failed lookup
  // implies that Type was given and may be used in the message.
  const TypeName* t = type ? FindType(*type) : FindType("string");
  if (!t) Fail(e.line, "PARAM " + *name + " has an unknown Type " + *type);
  const uint16_t base = t->type & dpfTypeMask;
  if (base == dptInt || base == dptUInt || base == dptBool) {
    int64_t v;
    if (base == dptBool)
      v = IsTrue(value) || *value == "1";
    else if (!ParseInt(*value, v))
      Fail(e.line, "PARAM " + *name + " value '" + *value + "' is no integer");
    p = TDataPacketProp::Integer(*name, v, t->size, base);
  } else if (base == dptString) {
    p = TDataPacketProp::String(*name, *value);
  } else {
    Fail(e.line, "PARAM " + *name + " of type " + *type + " is not supported");
  }
  // Added after the property is built, so it joins the type bits already set there.
  if (roundtrip) p.Type |= dpfIncludeInDelta;
  return p;
}

// Turns each attribute into a property, typed by its name where that is known and otherwise by its
// content: "1033" becomes a 4-byte integer, while "1 2" stays a string. PARAM children follow,
// with their type stated.
void ReadParams(const Element* params, std::vector<TDataPacketProp>& props) {
  if (!params) return;
  for (const auto& [name, value] : params->attrs) {
    std::vector<int64_t> nums;
    bool numeric = !value.empty();
    size_t i = 0;
    // Splits at spaces and stops at the first part that is no integer. An empty value counts as
    // not numeric, so the named lists refuse it.
    while (numeric && i < value.size()) {
      while (i < value.size() && value[i] == ' ') ++i;
      size_t j = i;
      while (j < value.size() && value[j] != ' ') ++j;
      if (j > i) {
        int64_t v;
        if (!ParseInt(std::string_view(value).substr(i, j - i), v)) numeric = false;
        nums.push_back(v);
      }
      i = j;
    }
    if (name == "DEFAULT_ORDER" || name == "PRIMARY_KEY" || name == "MD_FIELDLINKS") {
      if (!numeric) Fail(params->line, name + " is no list of numbers");
      props.push_back(TDataPacketProp::Integers(name, nums, 2, dptUInt));
    } else if (name == "CHANGE_LOG") {
      // The numbers belong together in threes: "1 0 4 2 1 8" makes two entries, and five numbers
      // are refused.
      if (!numeric || nums.size() % 3) Fail(params->line, "CHANGE_LOG is no list of number triples");
      props.push_back(TDataPacketProp::Integers(name, nums, 4, dptUInt));
    } else if (name == "DATASET_DELTA") {
      if (!numeric || nums.size() != 1) Fail(params->line, "DATASET_DELTA is no number");
      props.push_back(TDataPacketProp::Integer(name, nums[0], 4, dptUInt));
    } else if (numeric && nums.size() == 1) {
      props.push_back(TDataPacketProp::Integer(name, nums[0], 4, dptInt));
    } else {
      props.push_back(TDataPacketProp::String(name, value));
    }
  }
  for (const auto& c : params->children)
    if (c->name == "PARAM") props.push_back(ParamProp(*c));
}

// Appends the fields to `fields` and their XML names to `names`, calling itself for nested sets.
// The packet's own fields are at depth 0. A missing FIELDS element simply adds none.
void ReadFields(const Element* fieldsEl, std::vector<TDataPacketField>& fields, XmlFields& names, int depth) {
  if (!fieldsEl) return;
  if (depth > 16) Fail(fieldsEl->line, "nested data sets deeper than 16 levels");
  for (const auto& fe : fieldsEl->children) {
    if (fe->name != "FIELD") continue;
    const std::string* attrname = fe->Attr("attrname");
    const std::string* fieldtype = fe->Attr("fieldtype");
    if (!attrname || !fieldtype) Fail(fe->line, "FIELD without attrname or fieldtype");
    const TypeName* t = FindType(*fieldtype);
    if (!t) Fail(fe->line, "field " + *attrname + " has an unsupported fieldtype " + *fieldtype);
    TDataPacketField f;
    const std::string* fieldname = fe->Attr("fieldname");
    f.Name = fieldname ? *fieldname : *attrname;
    f.Type = t->type;
    f.Size = t->size;
    // -1 stands for an absent attribute, so that a WIDTH of 0 can still be told apart and stored.
    int64_t width = -1, decimals = -1;
    if (const std::string* w = fe->Attr("WIDTH"); w && !ParseInt(*w, width))
      Fail(fe->line, "field " + *attrname + ": WIDTH is no number");
    if (const std::string* d = fe->Attr("DECIMALS"); d && !ParseInt(*d, decimals))
      Fail(fe->line, "field " + *attrname + ": DECIMALS is no number");
    if (width > 0xFFFF || decimals > 0xFFFF) Fail(fe->line, "field " + *attrname + ": WIDTH or DECIMALS too large");
    if ((t->type & dpfTypeMask) == dptString || (t->type & dpfTypeMask) == dptWString)
      f.Size = width >= 0 && width <= 254 ? 1 : 2;
    if (IsTrue(fe->Attr("hidden"))) f.Attributes |= dpaHidden;
    if (IsTrue(fe->Attr("readonly"))) f.Attributes |= dpaReadOnly;
    if (IsTrue(fe->Attr("required"))) f.Attributes |= dpaRequired;
    if (IsTrue(fe->Attr("linkfield"))) f.Attributes |= dpaLink;
    if (const std::string* st = fe->Attr("SUBTYPE")) f.Props.push_back(TDataPacketProp::String("SUBTYPE", *st));
    if (decimals >= 0) f.Props.push_back(TDataPacketProp::UInt16("DECIMALS", static_cast<uint16_t>(decimals)));
    if (width >= 0) f.Props.push_back(TDataPacketProp::UInt16("WIDTH", static_cast<uint16_t>(width)));
    for (const auto& c : fe->children)
      if (c->name == "PARAM") f.Props.push_back(ParamProp(*c));
    auto child = std::make_unique<XmlFields>();
    if (f.IsNested()) {
      ReadFields(fe->Child("FIELDS"), f.Children, *child, depth + 1);
      ReadParams(fe->Child("PARAMS"), f.ChildParams);
      // The size of a nested field counts the descriptors below it, so the children have to be
      // read first.
      f.Size = static_cast<uint16_t>(CountFields(f.Children));
    }
    // The name, the child names and the field are added together to keep their indexes equal. A
    // field that is not nested gets an empty entry.
    names.attrNames.push_back(*attrname);
    names.children.push_back(std::move(child));
    fields.push_back(std::move(f));
  }
}

TDataPacketValue ReadValue(const TDataPacketField& f, const std::string& text, long long line) {
  // Fail does not return; the declared result type only lets the parsers use bad() as the other
  // branch of an expression.
  auto bad = [&]() -> TDataPacketValue {
    Fail(
        line, "field " + f.Name + ": '" + text + "' is no valid " + [&] {
          for (const auto& t : kTypes)
            if (t.type == f.Type &&
                (t.size == f.Size || t.size == 0 || f.BaseType() == dptBCD || f.BaseType() == dptFMTBCD))
              return std::string(t.name);
          return std::string("value");
        }() + " value");
  };
  const std::string_view s(text);
  switch (f.BaseType()) {
    case dptInt: {
      int64_t v;
      return ParseInt(s, v) ? TDataPacketValue::FromInt(v) : bad();
    }
    case dptUInt: {
      uint64_t v;
      return ParseUInt(s, v) ? TDataPacketValue::FromUInt(v) : bad();
    }
    case dptBool:
      if (text == "TRUE" || text == "true" || text == "True" || text == "1") return TDataPacketValue::FromBool(true);
      if (text == "FALSE" || text == "false" || text == "False" || text == "0")
        return TDataPacketValue::FromBool(false);
      return bad();
    case dptFloat:
    case dptSingle: {
      double d;
      // from_chars takes a point as the decimal sign whatever the locale is, so the same packet
      // reads alike everywhere.
      const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return bad();
      return TDataPacketValue::FromFloat(d);
    }
    case dptBCD:
    case dptFMTBCD:
      try {
        return TDataPacketValue::FromBCD(s);
      } catch (const EDataPacketError&) {
        return bad();
      }
    case dptDate: {
      int y, m, d;
      size_t used;
      // The whole text must be the date; a time after it is refused here, unlike in a timestamp
      // field.
      if (!ParseDate(s, y, m, d, used) || used != s.size()) return bad();
      auto v = TDataPacketValue::FromInt(0);
      v.Kind = dvkDate;
      v.Int = DayNumber(Parts{y, m, d});
      return v;
    }
    case dptTime: {
      int h, n, sec, ms;
      if (!ParseTime(s, h, n, sec, ms)) return bad();
      auto v = TDataPacketValue::FromInt(0);
      v.Kind = dvkTime;
      // Milliseconds since midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
      // 3723004.
      v.Int = ((h * 60 + n) * 60 + sec) * 1000 + ms;
      return v;
    }
    case dptTimeStamp: {
      Parts p;
      if (!ParseDateTime(s, p)) return bad();
      auto v = TDataPacketValue::FromFloat(0);
      v.Kind = dvkTimeStamp;
      // Day number times the milliseconds of a day, plus the time of day; 01:00 adds 3600000. The
      // product is formed in double, as it would overflow an int.
      v.Float = static_cast<double>(DayNumber(p)) * 86400000.0 +
                static_cast<double>(((p.h * 60 + p.n) * 60 + p.s) * 1000 + p.ms);
      return v;
    }
    case dptSQLTimeStamp: {
      Parts p;
      if (!ParseDateTime(s, p)) return bad();
      TSQLTimeStamp ts;
      ts.Year = static_cast<int16_t>(p.y);
      ts.Month = static_cast<uint16_t>(p.m);
      ts.Day = static_cast<uint16_t>(p.d);
      ts.Hour = static_cast<uint16_t>(p.h);
      ts.Minute = static_cast<uint16_t>(p.n);
      ts.Second = static_cast<uint16_t>(p.s);
      ts.Fraction = static_cast<uint32_t>(p.ms);
      return TDataPacketValue::FromSQLTimeStamp(ts);
    }
    case dptString:
    case dptWString:
      return TDataPacketValue::FromString(text);
    case dptBytes: {
      if (f.ValueKind() == dvkString) return TDataPacketValue::FromString(text);
      std::string bytes;
      // Binary values are read as base64, although the fieldtype is called bin.hex.
      if (!DecodeBase64(s, bytes)) return bad();
      return TDataPacketValue::FromBytes(std::move(bytes));
    }
    default:
      return bad();
  }
}

void ReadRows(const Element& container, const std::string& rowName, const std::vector<TDataPacketField>& fields,
              const XmlFields& names, TDataPacketRows& rows, int depth) {
  for (const auto& re : container.children) {
    if (re->name != rowName) continue;
    TDataPacketRow row;
    // Every field gets a value up front, so one without an attribute in this row keeps the
    // default.
    row.Values.resize(fields.size());
    for (const auto& [name, value] : re->attrs) {
      if (name == "RowState") {
        int64_t st;
        // The status is stored in one byte, hence the limit of 255.
        if (!ParseInt(value, st) || st < 0 || st > 255) Fail(re->line, "RowState '" + value + "' is no status");
        row.Status = static_cast<uint8_t>(st);
        continue;
      }
      size_t k = 0;
      while (k < fields.size() && names.attrNames[k] != name) ++k;
      if (k == fields.size()) Fail(re->line, "row attribute " + name + " names no field");
      if (fields[k].IsNested()) Fail(re->line, "nested field " + name + " given as an attribute");
      row.Values[k] = ReadValue(fields[k], value, re->line);
    }
    for (size_t k = 0; k < fields.size(); ++k) {
      if (!fields[k].IsNested()) continue;
      // The detail rows sit in a child element named after the field. If it is present but empty,
      // the value is a data set with no rows, not NULL.
      const Element* detail = re->Child(names.attrNames[k]);
      if (!detail) continue;  // NULL
      TDataPacketRows details;
      // Both row names are accepted, "ROW" plus the field's name and plain "ROW". With a field
      // called lines, all ROWlines elements come before the plain ones if the two are mixed.
      ReadRows(*detail, "ROW" + names.attrNames[k], fields[k].Children, *names.children[k], details, depth + 1);
      ReadRows(*detail, "ROW", fields[k].Children, *names.children[k], details, depth + 1);
      row.Values[k] = TDataPacketValue::FromDetails(std::move(details));
    }
    rows.push_back(std::move(row));
  }
}

}  // namespace

// Requires the DATAPACKET root and METADATA, while a packet without ROWDATA is valid and has no
// rows. The tree lives until the return, and the packet keeps no pointers into it.
TDataPacket DecodeXmlPacket(const char* data, size_t len) {
  const auto root = Parse(data, len);
  if (root->name != "DATAPACKET") Fail(root->line, "root element is " + root->name + ", not DATAPACKET");
  const Element* meta = root->Child("METADATA");
  if (!meta) Fail(root->line, "no METADATA element");
  TDataPacket p;
  p.FromXml = true;
  XmlFields names;
  // Has to run before ReadRows, which looks up each attribute in `names` and takes its type from
  // p.Fields.
  ReadFields(meta->Child("FIELDS"), p.Fields, names, 0);
  ReadParams(meta->Child("PARAMS"), p.Params);
  if (const Element* rowdata = root->Child("ROWDATA")) ReadRows(*rowdata, "ROW", p.Fields, names, p.Rows, 0);
  if (p.TotalFieldCount() > 0xFFFF) Fail(root->line, "more than 65535 fields");
  return p;
}

}  // namespace datapacket_detail
