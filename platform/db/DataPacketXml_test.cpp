// The XML form of a data packet, read into the same model as the binary
// form: fields, properties, rows and nested rows; bad XML refused.
#include "platform/db/DataPacket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/db/DBClient.h"
#include "platform/db/DBTesting.h"

namespace {

using namespace db_testing;
using testing::HasSubstr;

// One document carries a field of each XML type the test covers, two properties' worth of type and
// flag handling, a change log, and a nested data set. The decoded model is checked value by value.
// It is then written as binary and decoded again, so the XML reader must produce a model that the
// binary writer accepts.
TEST(DataPacketXml, ReadsFieldsParamsRowsAndNestedRows) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Species_No\" fieldname=\"Species No\" fieldtype=\"i4\" required=\"true\"/>"
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"30\"/>"
      "<FIELD attrname=\"Len\" fieldtype=\"r8\"/>"
      "<FIELD attrname=\"Ok\" fieldtype=\"boolean\"/>"
      "<FIELD attrname=\"Day\" fieldtype=\"date\"/>"
      "<FIELD attrname=\"T\" fieldtype=\"time\"/>"
      "<FIELD attrname=\"At\" fieldtype=\"dateTime\"/>"
      "<FIELD attrname=\"Price\" fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"10\"/>"
      "<FIELD attrname=\"Notes\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
      "<FIELD attrname=\"Pic\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
      "<FIELD attrname=\"Kids\" fieldtype=\"nested\"><FIELDS>"
      "<FIELD attrname=\"K\" fieldtype=\"i2\"/>"
      "<FIELD attrname=\"LINK_FIELD\" fieldtype=\"ui4\" hidden=\"true\" linkfield=\"true\"/>"
      "</FIELDS><PARAMS/></FIELD>"
      "</FIELDS><PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1 2\" LCID=\"2052\" CHANGE_LOG=\"1 0 4\">"
      "<PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" Roundtrip=\"True\"/></PARAMS></METADATA>"
      "<ROWDATA>"
      "<ROW RowState=\"4\" Species_No=\"90020\" Name=\"鲷 &amp; &apos;x&apos;\" Len=\"19.6850393700787\" Ok=\"TRUE\""
      " Day=\"19961130\" T=\"10:00:00123\" At=\"19880503T12:00:00000\" Price=\"-12.5\""
      " Notes=\"a&#013;&#010;b\" Pic=\"AAEC\">"
      "<Kids><ROWKids K=\"1\" LINK_FIELD=\"1\"/><ROWKids RowState=\"4\" LINK_FIELD=\"2\"/></Kids></ROW>"
      "<ROW Species_No=\"1\" At=\"19880418\"/>"
      "</ROWDATA></DATAPACKET>";
  // The second ROW gives just two attributes, so the decoder has to fill in the other nine values
  // itself, as nulls.
  const TDataPacket p = DecodeDataPacket(xml);
  EXPECT_TRUE(p.FromXml);
  ASSERT_EQ(p.Fields.size(), 11u);
  // The attribute fieldname wins over attrname as the field's name. The ROW elements still use the
  // attrname spelling, Species_No, so the reader has to keep both until the rows are read.
  EXPECT_EQ(p.Fields[0].Name, "Species No");
  EXPECT_EQ(p.Fields[0].Attributes, dpaRequired);
  EXPECT_EQ(p.Fields[1].Type, 0x49);
  // A WIDTH of 30 fits a length prefix of one byte, so Size is 1. The binary tests use Size 2 for
  // a width of 300.
  EXPECT_EQ(p.Fields[1].Size, 1);
  EXPECT_EQ(p.Fields[7].Decimals(), 2);
  EXPECT_EQ(p.Fields[10].Type, 0x050E);
  EXPECT_EQ(p.Fields[10].Children[1].Attributes, dpaHidden | dpaLink);
  EXPECT_EQ(FindDataPacketProp(p.Params, "PRIMARY_KEY")->AsIntegers(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(FindDataPacketProp(p.Params, "LCID")->AsInteger(), 2052);
  // Roundtrip="True" is stored as a flag bit in the same number as the type, so the two are
  // compared together.
  EXPECT_EQ(FindDataPacketProp(p.Params, "PROVFLAGS")->Type, dptInt | dpfIncludeInDelta);
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{1, 0, 4}}));
  ASSERT_EQ(p.Rows.size(), 2u);
  const auto& v = p.Rows[0].Values;
  EXPECT_EQ(p.Rows[0].Status, 4);
  EXPECT_EQ(v[0].Int, 90020);
  EXPECT_EQ(v[1].Str, "鲷 & 'x'");
  // The text has 15 significant digits, which is less than a double holds. The expected value
  // differs from it by about 4e-14, hence the tolerance.
  EXPECT_NEAR(v[2].Float, 19.68503937007874, 1e-12);
  EXPECT_EQ(v[3].Int, 1);
  // Days are counted so that 1970-01-01 is 719163. 1996-11-30 lies 9830 days later, which gives
  // 728993.
  EXPECT_EQ(v[4].Int, 728993);
  // The last three digits are milliseconds with no separator: 10 * 3600000 + 123 = 36000123.
  EXPECT_EQ(v[5].Int, 36000123);
  // Day 725860 times 86400000, plus 43200000 for noon, gives this number of milliseconds.
  EXPECT_EQ(v[6].Float, 62714347200000.0);
  EXPECT_EQ(v[7].Str, "-12.5");
  EXPECT_EQ(v[8].Str, "a\r\nb");
  // The length is passed explicitly because the value starts with a zero byte, which would end a C
  // string at once.
  EXPECT_EQ(v[9].Str, std::string("\0\1\2", 3));
  ASSERT_EQ(v[10].Details().size(), 2u);
  EXPECT_EQ(v[10].Details()[0].Values[0].Int, 1);
  EXPECT_TRUE(v[10].Details()[1].Values[0].IsNull());
  EXPECT_EQ(v[10].Details()[1].Status, 4);
  EXPECT_TRUE(p.Rows[1].Values[1].IsNull());
  // A dateTime holding a date alone is accepted and means midnight of that day.
  EXPECT_EQ(p.Rows[1].Values[6].AsDateTime(), EncodeDate(1988, 4, 18));

  // Written as binary and read again, the same data.
  TDataPacket q = DecodeDataPacket(EncodeDataPacket(p));
  EXPECT_FALSE(q.FromXml);
  EXPECT_EQ(q.Fields, p.Fields);
  EXPECT_EQ(q.Params, p.Params);
  ASSERT_EQ(q.Rows.size(), 2u);
  // The XML reader keeps the digits as written, while the binary form pads them to the two
  // DECIMALS. This one value is put back on the next line so that the rows can be compared whole.
  EXPECT_EQ(q.Rows[0].Values[7].Str, "-12.50");
  q.Rows[0].Values[7] = p.Rows[0].Values[7];
  EXPECT_EQ(q.Rows, p.Rows);
}

// Each case pairs a document with a fragment of the message it must raise. Just EDataPacketError
// is caught, so an exception of another type fails the test.
TEST(DataPacketXml, BadXmlIsRefused) {
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"<DATAPACKET><METADATA>", "not well-formed"},
      {"<OTHER/>", "not DATAPACKET"},
      {"<DATAPACKET/>", "no METADATA"},
      {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"zz\"/></FIELDS></METADATA></DATAPACKET>",
       "unsupported fieldtype"},
      {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA>"
       "<ROWDATA><ROW a=\"x1\"/></ROWDATA></DATAPACKET>",
       "'x1' is no valid i4"},
      {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA>"
       "<ROWDATA><ROW b=\"1\"/></ROWDATA></DATAPACKET>",
       "names no field"},
  };
  for (const auto& [xml, message] : cases) {
    try {
      DecodeDataPacket(xml);
      // Reached when decoding did not raise. The failure is recorded without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << xml;
    } catch (const EDataPacketError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(DataPacketXml, ChangeLogMustNameRecordsOfThePacket) {
  // Accepted, such a change log would be written into a packet that no
  // reader takes back.
  auto xml = [](const char* log) {
    // The packet holds a single row, so 1 is the one record number a change log may name.
    return std::string(
               "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
               "<FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS CHANGE_LOG=\"") +
           log + "\"/></METADATA><ROWDATA><ROW RowState=\"4\" A=\"1\"/></ROWDATA></DATAPACKET>";
  };
  EXPECT_THAT(
      [&] { DecodeDataPacket(xml("5 0 4")); },
      testing::ThrowsMessage<EDataPacketError>(HasSubstr("CHANGE_LOG entry 1 (5, 0) refers to a record outside 1..1")));
  // The second number of a triple is checked too: record 1 exists, but the record it claims to
  // replace, 2, does not. A zero there means no earlier version and passes, as the next case
  // shows.
  EXPECT_THROW(DecodeDataPacket(xml("1 2 8")), EDataPacketError);
  const std::string ok = xml("1 0 4");
  EXPECT_TRUE(DataPacketSelfCheck(ok.data(), ok.size()));
  TClientDataSet ds;
  ds.SetDataBytes(ok);
  // The accepted log makes a full trip: XML into one data set, its bytes into another, where the
  // insert must still count as one change.
  TClientDataSet copy;
  copy.SetDataBytes(ds.DataBytes());
  EXPECT_EQ(copy.ChangeCount(), 1);
  EXPECT_EQ(copy.FieldByName("A")->AsInteger(), 1);
}

}  // namespace
