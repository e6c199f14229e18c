/*
 * Exercises the path from an SQL result to a data packet: a declared column type gives a field
 * kind, the values of the result can change that kind, and the encoded bytes are either compared
 * with golden ones or decoded and read back. The first tests call the type and decimal text
 * functions by themselves; the later ones run SQL on a database file in a temporary directory.
 * Tests on the fixture class each get their own database object, so a table name may come back in
 * another test but not within one. The last test loads a packet into a client data set with
 * persistent fields and compares its total with one computed by SQL.
 */
#include "appserver/ResultPacket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "appserver/AppDatabase.h"
#include "appserver/DemoDatabase.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/CodePage.h"
#include "testing/TempDir.h"

namespace {

// A size that the declaration lacks or that does not apply to the kind is expected as 0; a bare
// CHAR is the exception and counts as width 1.
struct TDeclCase {
  const char* decl;
  TColumnKind kind;
  int width, precision, scale;
};

TEST(ColumnTypes, DeclaredTypesGiveFieldKinds) {
  // Letter case and blanks around the parentheses make no difference. NUMBER(10) stays a decimal
  // with scale 0 instead of becoming an integer, and a precision of 40 comes back as 32. Empty and
  // unrecognised declarations both give ckUnknown.
  const TDeclCase cases[] = {
      {"VARCHAR(64)", ckString, 64, 0, 0},
      {"varchar2 ( 8 )", ckString, 8, 0, 0},
      {"NVARCHAR(10)", ckString, 10, 0, 0},
      {"CHARACTER VARYING(5)", ckString, 5, 0, 0},
      {"TEXT", ckString, 0, 0, 0},
      {"CHAR(2)", ckFixedString, 2, 0, 0},
      {"CHAR", ckFixedString, 1, 0, 0},
      {"CLOB", ckMemo, 0, 0, 0},
      {"INTEGER", ckInteger, 0, 0, 0},
      {"int", ckInteger, 0, 0, 0},
      {"SMALLINT", ckSmallInt, 0, 0, 0},
      {"TINYINT", ckSmallInt, 0, 0, 0},
      {"BIGINT", ckLargeInt, 0, 0, 0},
      {"FLOAT", ckFloat, 0, 0, 0},
      {"DOUBLE PRECISION", ckFloat, 0, 0, 0},
      {"REAL", ckFloat, 0, 0, 0},
      {"NUMERIC(18,8)", ckBcd, 0, 18, 8},
      {"DECIMAL(12, 2)", ckBcd, 0, 12, 2},
      {"NUMBER(10)", ckBcd, 0, 10, 0},
      {"NUMERIC", ckBcd, 0, 0, 0},
      {"NUMERIC(40,2)", ckBcd, 0, 32, 2},
      {"TIMESTAMP", ckSqlTimeStamp, 0, 0, 0},
      {"DATETIME", ckSqlTimeStamp, 0, 0, 0},
      {"DATE", ckDate, 0, 0, 0},
      {"TIME", ckTime, 0, 0, 0},
      {"BOOLEAN", ckBoolean, 0, 0, 0},
      {"BLOB", ckBlob, 0, 0, 0},
      {"", ckUnknown, 0, 0, 0},
      {"GEOMETRY", ckUnknown, 0, 0, 0},
  };
  for (const TDeclCase& c : cases) {
    const TColumnType t = ColumnTypeFromDecl(c.decl);
    EXPECT_EQ(t.Kind, c.kind) << c.decl << " gave " << ColumnKindName(t.Kind);
    EXPECT_EQ(t.Width, c.width) << c.decl;
    EXPECT_EQ(t.Precision, c.precision) << c.decl;
    EXPECT_EQ(t.Scale, c.scale) << c.decl;
  }
}

// The 24-digit case passes through unchanged, which a double could not manage. A value that rounds
// to zero loses its minus sign (-0.004 gives 0.00), a carry may add a digit (99.995 gives 100.00),
// and leading zeros go (007.5 at scale 0 gives 8).
TEST(DecimalText, NormalisesAndRoundsHalfAwayFromZero) {
  struct {
    const char* in;
    int scale;
    const char* out;
  } cases[] = {
      {"12", 2, "12.00"},     {"12.345", 2, "12.35"}, {"-12.345", 2, "-12.35"},
      {"0.004", 2, "0.00"},   {"-0.004", 2, "0.00"},  {"99.995", 2, "100.00"},
      {"007.5", 0, "8"},      {"1e3", 1, "1000.0"},   {"1.5E-2", 3, "0.015"},
      {" +3.1 ", 3, "3.100"}, {".5", 1, "0.5"},       {"123456789012345678901234", 0, "123456789012345678901234"},
  };
  for (const auto& c : cases) {
    std::string out;
    // A refused text ends the test here, because out would hold no result worth comparing.
    ASSERT_TRUE(DecimalText(c.in, c.scale, out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  // Refused are an empty text, letters, a second point, an exponent without digits, a doubled sign
  // and trailing letters. Just the return value is checked, not what out holds afterwards.
  for (const char* bad : {"", "abc", "1.2.3", "1e", "--1", "12x"}) EXPECT_FALSE(DecimalText(bad, 2, out)) << bad;
}

// Looks for the fixtures next to this source through __FILE__, so the compiled-in path must
// contain a slash and still be valid at run time. A file that cannot be opened gives an empty
// string and no error, so callers have to check for that.
std::string FixtureText(const std::string& name) {
  const std::string here = __FILE__;
  std::ifstream f(here.substr(0, here.rfind('/')) + "/fixtures/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because a signed char above 0x7f would make the shifted index
  // negative. Byte 0xD6 becomes "d6".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The packets of the fixture's statements, every column type and the values
// that widen or change a field among them, are byte for byte the golden
// ones; the packet model that nested answers are built from encodes to the
// same bytes.
TEST(ResultPacketBytes, EveryCaseGivesItsGoldenBytes) {
  const std::string sql = FixtureText("ResultPacket_cases.sql");
  ASSERT_FALSE(sql.empty());
  std::map<std::string, std::string> golden;
  std::istringstream lines(FixtureText("ResultPacket_golden.txt"));
  std::string line;
  // A golden line is a name, one blank and the hex text, split at the first blank. Empty lines and
  // lines starting with # are passed over.
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') golden[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);

  TestTempDir dir;
  TAppDatabase db(dir.File("g.sqlite"), true);
  // The whole script runs once to build the tables. The case lines begin with "--", so SQLite
  // takes them for comments; the loop below then reads the same text again to find them.
  db.Exec(sql);
  std::istringstream cases(sql);
  int count = 0;
  while (std::getline(cases, line)) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (line.rfind("-- case ", 0) != 0) continue;
    const size_t colon = line.find(':');
    // The prefix is 8 characters long, and the statement starts after the colon and one blank. "--
    // case ints: SELECT 1" gives the name "ints" and the statement "SELECT 1", so a case has to
    // fit on one line.
    const std::string name = line.substr(8, colon - 8);
    SCOPED_TRACE(name);
    const TSqlResult r = db.Query(line.substr(colon + 2));
    // Checked before golden[name] is used, since that operator would insert an empty entry for an
    // unknown name and so change the size compared at the end.
    ASSERT_EQ(golden.count(name), 1u);
    EXPECT_EQ(Hex(BuildResultPacket(r)), golden[name]);
    EXPECT_EQ(Hex(EncodeDataPacket(BuildResultModel(r))), golden[name]);
    ++count;
  }
  // Catches golden entries that no case in the script has used, and a case name that occurs twice.
  EXPECT_EQ(count, static_cast<int>(golden.size()));
}

class ResultPacketTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<TAppDatabase>(dir_.File("t.sqlite"), true); }

  // Takes a statement through the full round trip of query, encoding and decoding, so checks on
  // the result cover the wire form as well as the choice of types.
  TDataPacket Run(const std::string& sql) { return DecodeDataPacket(BuildResultPacket(db_->Query(sql))); }

  // Declared before db_ and therefore destroyed after it: the database object goes while the
  // directory object still exists.
  TestTempDir dir_;
  std::unique_ptr<TAppDatabase> db_;
};

TEST_F(ResultPacketTest, FieldsFollowTheDeclaredColumnTypes) {
  db_->Exec(
      "CREATE TABLE T (S VARCHAR(10), F CHAR(3), I INTEGER, SI SMALLINT, BI BIGINT, D DOUBLE, "
      "N NUMERIC(12,2), TS TIMESTAMP, DT DATE, TM TIME, B BLOB);"
      "INSERT INTO T VALUES ('中文ab', 'X', 7, -3, 5000000000, 2.5, 19.999, '2024-05-01 13:45:10.250', "
      "'2024-02-29', '08:30:00', x'00FF');"
      "INSERT INTO T VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
  const TDataPacket p = Run("SELECT * FROM T");
  // Both counts must hold before going on, because the loop indexes expected by field and the
  // checks below index the rows directly.
  ASSERT_EQ(p.Fields.size(), 11u);
  ASSERT_EQ(p.Rows.size(), 2u);

  // A width or decimals of -1 means that the property is not compared for that field.
  struct {
    uint16_t base;
    int width;
    int decimals;
  } expected[] = {{dptString, 10, -1}, {dptString, 3, -1}, {dptInt, -1, -1},  {dptInt, -1, -1},
                  {dptInt, -1, -1},    {dptFloat, -1, -1}, {dptBCD, 12, 2},   {dptSQLTimeStamp, -1, -1},
                  {dptDate, -1, -1},   {dptTime, -1, -1},  {dptBytes, -1, -1}};
  for (size_t i = 0; i < p.Fields.size(); ++i) {
    EXPECT_EQ(p.Fields[i].BaseType(), expected[i].base) << p.Fields[i].Name;
    if (expected[i].width >= 0) {
      EXPECT_EQ(p.Fields[i].Width(), expected[i].width) << p.Fields[i].Name;
    }
    if (expected[i].decimals >= 0) {
      EXPECT_EQ(p.Fields[i].Decimals(), expected[i].decimals) << p.Fields[i].Name;
    }
  }
  // CHAR and VARCHAR share the base type dptString; the subtype is what tells them apart.
  EXPECT_EQ(p.Fields[1].SubType(), "FixedChar");
  // The three integer columns also share one base type and differ in their size in bytes.
  EXPECT_EQ(p.Fields[2].Size, 4);
  EXPECT_EQ(p.Fields[3].Size, 2);
  EXPECT_EQ(p.Fields[4].Size, 8);

  const auto& r = p.Rows[0].Values;
  EXPECT_EQ(r[0].Str, "中文ab");
  EXPECT_EQ(r[1].Str, "X");
  EXPECT_EQ(r[2].Int, 7);
  EXPECT_EQ(r[3].Int, -3);
  // This value needs more than 32 bits, so a field of 4 bytes could not carry it.
  EXPECT_EQ(r[4].Int, 5000000000LL);
  EXPECT_DOUBLE_EQ(r[5].Float, 2.5);
  EXPECT_EQ(r[6].Str, "20.00");  // rounded to the declared scale
  // The .250 of the text arrives as a Fraction of 250, that is, in milliseconds.
  EXPECT_EQ(r[7].SQL, (TSQLTimeStamp{2024, 5, 1, 13, 45, 10, 250}));
  EXPECT_EQ(DateToStr(r[8].AsDateTime()), "2024-02-29");
  EXPECT_EQ(FormatDateTime("hh:nn:ss", r[9].AsDateTime()), "08:30:00");
  // The length is given explicitly because the first byte is zero; built from the bare literal,
  // the string would be empty.
  EXPECT_EQ(r[10].Str, std::string("\x00\xFF", 2));
  for (const auto& v : p.Rows[1].Values) EXPECT_TRUE(v.IsNull());
}

// A declared type holds as long as the values fit it. NUMERIC(5,2) with 123456.789 keeps its 2
// places and needs 6 integer digits, so the precision grows to 8. In the case with 21 integer
// digits, 32 - 21 leaves 11 places. A text that is no number, or no real date such as 2023-02-29,
// turns the field into a string as wide as the longest value.
TEST_F(ResultPacketTest, ValuesThatDoNotFitTheDeclarationWidenTheField) {
  struct {
    const char* decl;
    const char* values;  // SQL list of values
    TColumnKind kind;
    int width, precision, scale;
  } cases[] = {
      // Width in bytes of the wire code page: two Chinese characters are 4.
      {"VARCHAR(2)", "('中文'), ('a')", ckString, 4, 0, 0},
      {"TEXT", "('abc'), ('abcdef')", ckString, 6, 0, 0},
      {"VARCHAR(8)", "(12), (3.5)", ckString, 8, 0, 0},
      {"SMALLINT", "(1), (100000)", ckInteger, 0, 0, 0},
      {"INTEGER", "(1), (9000000000)", ckLargeInt, 0, 0, 0},
      {"INTEGER", "(1), (2.5)", ckFloat, 0, 0, 0},
      {"INTEGER", "(1), ('n/a')", ckString, 3, 0, 0},
      {"INTEGER", "(' 42 ')", ckInteger, 0, 0, 0},
      {"NUMERIC(5,2)", "(123456.789)", ckBcd, 0, 8, 2},
      {"NUMERIC", "(1.25), (3)", ckBcd, 0, 18, 2},
      // Places give way to integer digits, and the values are rounded to
      // the places that are left.
      {"NUMERIC", "(1.12345678901234), (123456789012345678901)", ckBcd, 0, 32, 11},
      {"NUMERIC(10,2)", "('lots')", ckString, 4, 0, 0},
      {"TIMESTAMP", "('2024-01-02'), ('2024/01/02T03:04')", ckSqlTimeStamp, 0, 0, 0},
      {"TIMESTAMP", "('yesterday')", ckString, 9, 0, 0},
      {"DATE", "('2023-02-29')", ckString, 10, 0, 0},
      {"", "(1), (2)", ckInteger, 0, 0, 0},
      {"", "(1), (2.5)", ckFloat, 0, 0, 0},
      {"", "(1), ('x')", ckString, 1, 0, 0},
      {"", "(NULL)", ckString, 1, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one database, so each gets its own table: W0, W1 and so on.
    const std::string table = "W" + std::to_string(n++);
    db_->Exec("CREATE TABLE " + table + " (V " + c.decl + "); INSERT INTO " + table + " VALUES " + c.values);
    const TSqlResult r = db_->Query("SELECT V FROM " + table);
    const TColumnType t = ResolveColumnType(r, 0);
    EXPECT_EQ(t.Kind, c.kind) << c.decl << " " << c.values << " gave " << ColumnKindName(t.Kind);
    // Width is compared for strings alone, and precision and scale for decimals alone; the zeros
    // in the other rows of the table are not expectations.
    if (c.kind == ckString) {
      EXPECT_EQ(t.Width, c.width) << c.decl << " " << c.values;
    }
    if (c.kind == ckBcd) {
      EXPECT_EQ(t.Precision, c.precision) << c.decl << " " << c.values;
      EXPECT_EQ(t.Scale, c.scale) << c.decl << " " << c.values;
    }
    // Every case also builds a packet that decodes.
    EXPECT_NO_THROW(DecodeDataPacket(BuildResultPacket(r))) << c.decl << " " << c.values;
  }
}

TEST_F(ResultPacketTest, ExpressionColumnsAndNames) {
  db_->Exec(
      "CREATE TABLE T (CODE VARCHAR(4), AMOUNT NUMERIC(18,8), T TIMESTAMP);"
      "CREATE VIEW V AS SELECT CODE, AMOUNT, T FROM T;"
      "INSERT INTO T VALUES ('a', 1.5, 2460431.5), ('a', 2, '2024-05-01 10:00:00'), ('b', 3, NULL);");
  // SUM over a view column keeps the column's type when it keeps its name.
  TDataPacket p =
      Run("SELECT v.CODE, SUM(v.AMOUNT) AS AMOUNT, COUNT(*) AS N, MAX(v.T) AS T, v.CODE FROM V v "
          "GROUP BY v.CODE ORDER BY v.CODE");
  ASSERT_EQ(p.Fields.size(), 5u);
  EXPECT_EQ(p.Fields[0].Name, "CODE");
  EXPECT_EQ(p.Fields[1].BaseType(), dptBCD);
  EXPECT_EQ(p.Fields[1].Decimals(), 8);
  // N matches no column of the view, so this integer type comes from the counted values.
  EXPECT_EQ(p.Fields[2].BaseType(), dptInt);
  // In group a the column holds a number and a text; SQLite sorts numbers below texts, so MAX
  // returns the text. Group b has just a NULL, which does not disturb the type.
  EXPECT_EQ(p.Fields[3].BaseType(), dptSQLTimeStamp);
  // The second CODE column gets a suffix, which keeps the field names of the packet distinct.
  EXPECT_EQ(p.Fields[4].Name, "CODE_1");
  ASSERT_EQ(p.Rows.size(), 2u);
  // The sum 1.5 + 2 is padded to the eight declared places.
  EXPECT_EQ(p.Rows[0].Values[1].Str, "3.50000000");
  EXPECT_EQ(p.Rows[0].Values[2].Int, 2);
  EXPECT_EQ(p.Rows[1].Values[1].Str, "3.00000000");
  // A Julian day number is a time stamp too: 2460431.5 is 2024-05-01 00:00.
  p = Run("SELECT T FROM T WHERE CODE = 'a' ORDER BY rowid");
  // Julian days begin at noon, hence the .5 for midnight. The next row of the same column is
  // stored as text, and both forms end up in one time stamp field.
  EXPECT_EQ(p.Rows[0].Values[0].SQL, (TSQLTimeStamp{2024, 5, 1, 0, 0, 0, 0}));
  EXPECT_EQ(p.Rows[1].Values[0].SQL, (TSQLTimeStamp{2024, 5, 1, 10, 0, 0, 0}));
}

TEST_F(ResultPacketTest, StatementsErrorsAndGuards) {
  db_->Exec("CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (1), (2);");
  // Several statements: the rows of the last one with columns.
  TDataPacket p = Run("INSERT INTO T VALUES (3); SELECT A FROM T ORDER BY A; UPDATE T SET A = A;");
  // Three rows show that the leading INSERT ran, and that the UPDATE after the SELECT did not
  // replace its rows.
  EXPECT_EQ(p.Rows.size(), 3u);
  // No statement with columns: a packet without fields or rows.
  p = Run("  ; -- nothing\n");
  EXPECT_TRUE(p.Fields.empty());
  EXPECT_TRUE(p.Rows.empty());

  // Returns the text of the SQL error or "no error". An exception of another type is not caught
  // and fails the test.
  auto message = [&](const std::string& sql) {
    try {
      db_->Query(sql);
    } catch (const ESqlError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("SELECT * FROM MISSING"), "no such table: MISSING");
  EXPECT_EQ(message("SELEC 1"), "near \"SELEC\": syntax error");
  // Both statements are well-formed SQLite; "not authorized" is the text SQLite gives when an
  // authorizer callback denies a statement.
  EXPECT_EQ(message("ATTACH DATABASE '" + dir_.File("other.sqlite") + "' AS o"), "not authorized");
  EXPECT_EQ(message("PRAGMA writable_schema = ON"), "not authorized");

  // A runaway statement ends at the time limit.
  db_->SetTimeLimit(1000);
  // The recursion has no end condition, and COUNT(*) gives no row before it is finished, so the
  // limit has to take effect in the middle of a step and not between rows. The limit of 1000 is in
  // milliseconds and appears as 1 second in the message.
  EXPECT_EQ(message("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c"),
            "查询超时 (超过 1 秒)");
  db_->SetTimeLimit(0);
  // Shows that the connection still answers after the interrupted statement.
  EXPECT_EQ(message("SELECT COUNT(*) FROM T"), "no error");

  // The user table is closed to client SQL, open to the server's own code.
  EnsureServerSchema(*db_);
  EXPECT_NE(message("SELECT PWDHASH FROM VKT_APP_USER"), "no error");
  // SQLite ignores letter case in table names, so the lower-case spelling must be refused as well.
  EXPECT_NE(message("SELECT * FROM vkt_app_user"), "no error");
  EXPECT_NE(message("CREATE VIEW U AS SELECT * FROM VKT_APP_USER; SELECT * FROM U"), "no error");
  EXPECT_NE(message("DELETE FROM VKT_APP_USER"), "no error");
  EXPECT_NE(message("DROP TABLE VKT_APP_USER"), "no error");
  // With this object in place, the same connection and the same lambda may read the table. The
  // query also confirms that the table exists.
  TAppDatabase::TInternal internal(*db_);
  EXPECT_EQ(message("SELECT COUNT(*) FROM VKT_APP_USER"), "no error");
}

// The packet's BCD values are rounded as DecimalText rounds, whatever the
// form of the number (texts with blanks, exponents, many digits).
TEST_F(ResultPacketTest, BcdValuesRoundAsDecimalText) {
  // The order matters: the checks below treat the last two texts separately and match the others
  // to rows by index.
  const char* const texts[] = {"12.345",
                               "-0.005",
                               "99.995",
                               "1e3",
                               "1.5E-2",
                               " +3.1 ",
                               ".5",
                               "0000.00001",
                               "-1234567890123.25",
                               "0.12345678901234567890123456789012345678901234567890123456789012345678",
                               "9.9999999",
                               "-0",
                               "5e-3",
                               " 42.5 x",
                               "1e-400"};
  // The scale is part of the column declaration, so each one needs a table of its own.
  for (int scale : {0, 2, 3}) {
    const std::string table = "D" + std::to_string(scale);
    db_->Exec("CREATE TABLE " + table + " (V NUMERIC(32," + std::to_string(scale) + "))");
    for (const char* t : texts)
      db_->ExecParams("INSERT INTO " + table + " VALUES (CAST(?1 AS TEXT))", {std::string(t)});
    const TDataPacket p = Run("SELECT V FROM " + table + " WHERE V <> ' 42.5 x' ORDER BY rowid");
    ASSERT_EQ(p.Fields[0].BaseType(), dptBCD) << scale;
    // Stops before the last two of the 15 texts, so i runs from 0 to 12. The query leaves out "
    // 42.5 x", which stands behind these, so row i still belongs to text i.
    for (size_t i = 0; i + 2 < std::size(texts); ++i) {
      std::string expected;
      ASSERT_TRUE(DecimalText(texts[i], scale, expected)) << texts[i];
      EXPECT_EQ(p.Rows[i].Values[0].Str, expected) << texts[i] << " at scale " << scale;
    }
    // A text that is no number makes the field a string, one far below
    // the places a zero.
    EXPECT_EQ(Run("SELECT V FROM " + table).Fields[0].BaseType(), dptString);
    // The last row is 1e-400. It reads "0.00" at scale 2 and plain "0", without a point, at scale
    // 0.
    EXPECT_EQ(p.Rows.back().Values[0].Str, scale ? "0." + std::string(static_cast<size_t>(scale), '0') : "0");
  }
}

// The statement the settlement report sends, against the demo data, binds
// to the report's persistent fields.
TEST_F(ResultPacketTest, SettlementStatisticsOnDemoData) {
  EnsureServerSchema(*db_);
  const int64_t written = EnsureDemoData(*db_, "2024-06-30");
  EXPECT_GT(written, 500);
  EXPECT_EQ(EnsureDemoData(*db_, "2024-06-30"), 0);  // reused

  for (const char* node : {"01", "02"}) {
    const TSqlResult span = db_->Query(std::string("SELECT MIN(ACCOUNTTIME), MAX(ACCOUNTTIME), COUNT(*) FROM "
                                                   "VKT_REPORT_SHOW WHERE NODECODE = '") +
                                       node + "'");
    // The data covers 90 days ending on the date passed in: 29 in April from the 2nd, 31 in May
    // and 30 in June.
    EXPECT_EQ(span.TextOf(span.At(0, 0)).substr(0, 10), "2024-04-02") << node;
    EXPECT_EQ(span.TextOf(span.At(0, 1)).substr(0, 10), "2024-06-30") << node;
  }
  const std::string sql =
      "SELECT a.ACTIONCODE, a.CNAME AS ACTIONNAME, r.SALESORT, s.CNAME AS SORTNAME, SUM(r.AMOUNT) AS AMOUNT "
      "FROM VKT_REPORT_SHOW r "
      "INNER JOIN VKT_PRODUCT_ACTION_SHOW a ON r.NODECODE = a.NODECODE AND r.ACTIONKIND = a.ACTIONCODE "
      "INNER JOIN VKT_SALE_SORT s ON r.NODECODE = s.NODECODE AND r.SALESORT = s.SORTCODE "
      "WHERE r.NODECODE = '01' AND r.ACCOUNTTIME >= '2024-05-31' AND r.ACCOUNTTIME <= '2024-06-30' "
      "GROUP BY a.ACTIONCODE, a.CNAME, r.SALESORT, s.CNAME";
  const std::string bytes = BuildResultPacket(db_->Query(sql));

  const TDataPacket p = DecodeDataPacket(bytes);
  ASSERT_EQ(p.Fields.size(), 5u);
  EXPECT_EQ(p.Fields[0].Width(), 8);
  // The column is renamed from CNAME, yet the width is kept: SQLite reports the declared type of
  // the table column behind an alias.
  EXPECT_EQ(p.Fields[1].Width(), 64);
  EXPECT_EQ(p.Fields[2].Width(), 2);
  EXPECT_EQ(p.Fields[3].Width(), 64);
  EXPECT_EQ(p.Fields[4].BaseType(), dptBCD);
  EXPECT_EQ(p.Fields[4].Decimals(), 8);
  EXPECT_GT(p.Rows.size(), 5u);

  TClientDataSet cds;
  // The fields are named, sized and attached before SetDataBytes, so that the packet meets fields
  // that already exist. Their sizes repeat the widths checked above.
  auto add = [&](TField* f, const char* name, int size) {
    f->SetFieldName(name);
    f->SetSize(size);
    f->SetDataSet(&cds);
  };
  add(new TStringField(&cds), "ACTIONCODE", 8);
  add(new TStringField(&cds), "ACTIONNAME", 64);
  add(new TStringField(&cds), "SALESORT", 2);
  add(new TStringField(&cds), "SORTNAME", 64);
  // For a decimal field the size is the number of places, not a width.
  add(new TBCDField(&cds), "AMOUNT", 8);
  cds.SetDataBytes(bytes);
  ASSERT_TRUE(cds.Active());

  // The quantities agree with the rows themselves.
  const TSqlResult total = db_->Query(
      "SELECT SUM(AMOUNT) FROM VKT_REPORT WHERE NODECODE = '01' AND ACCOUNTTIME >= '2024-05-31' AND "
      "ACCOUNTTIME <= '2024-06-30'");
  // The total read through the joins, the grouping and the client fields must equal a plain SUM
  // over the report rows; a join that dropped or doubled rows would show up here.
  double sum = 0;
  bool sawSale = false;
  for (cds.First(); !cds.Eof(); cds.Next()) {
    sum += cds.FieldByName("AMOUNT")->AsFloat();
    if (cds.FieldByName("ACTIONNAME")->AsString() == "售票") sawSale = true;
  }
  // Reading Int relies on whole amounts, since SQLite's SUM is an integer only when its inputs are
  // integers.
  EXPECT_DOUBLE_EQ(sum, static_cast<double>(total.At(0, 0).Int));
  EXPECT_TRUE(sawSale);
}

}  // namespace
