/*
 * Checks the date-time and number edits against a TClientDataSet reached through a TDataSource. A
 * date test takes the fixture's open, rowless data set, binds an edit by source and field name,
 * then drives one side and looks at the other. Row moves and field changes have to show in the
 * edit, while a date set on the edit has to reach the field and put the data set into insert or
 * edit state. The format conversion is tested by itself, and the number edit on a data set of its
 * own.
 */
#include "platform/forms/DBCtrlsEh.h"

#include <QTest>
#include <string>

#include <gtest/gtest.h>

#include "platform/db/DBClient.h"
#include "platform/forms/MessageBoxWatcher.h"

namespace {

// Minutes are N, so M means the month in either case: "yyyy-mm-dd hh:nn:ss" gives "yyyy-MM-dd
// HH:mm:ss". A Latin letter that is no code and text in either kind of quotes come out in single
// quotes, and a quoted apostrophe is doubled, as Qt needs for a literal one.
TEST(EditFormatTest, MapsTheCodesOntoQtFormats) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"YYYY/MM/DD HH:NN", "yyyy/MM/dd HH:mm"},
      {"yyyy-mm-dd hh:nn:ss", "yyyy-MM-dd HH:mm:ss"},
      {"YY-M-D H:N:S", "yy-M-d H:m:s"},
      {"YYYY年MM月DD日", "yyyy年MM月dd日"},
      {"DD.MM.YYYY T", "dd.MM.yyyy 'T'"},
      {"HH'h'NN\"m\"", "HH'h'mm'm'"},
      {"DD\"'\"", "dd''"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditFormatToQt(c.in).toStdString(), c.out) << c.in;
  }
}

class DateEditFixture : public testing::Test {
 protected:
  // The field is attached before CreateDataSet so that the new data set has its column. It is
  // created with ds_ as owner, so the fixture does not delete it.
  void SetUp() override {
    when_ = new TSQLTimeStampField(&ds_);
    when_->SetFieldName("BHappenTime");
    when_->SetDataSet(&ds_);
    ds_.CreateDataSet();
    source_.SetDataSet(&ds_);
  }

  TClientDataSet ds_;
  TSQLTimeStampField* when_ = nullptr;
  TDataSource source_;
};

TEST_F(DateEditFixture, ShowsTheFieldAndFollowsTheRowAndTheValue) {
  TDBDateTimeEditEh edit("box_BTime", nullptr);
  edit.SetKind(dtkDateTime);
  edit.SetEditFormat("YYYY/MM/DD HH:NN");
  EXPECT_EQ(edit.displayFormat(), QStringLiteral("yyyy/MM/dd HH:mm"));
  EXPECT_TRUE(edit.IsEmpty());  // unbound
  EXPECT_TRUE(edit.isReadOnly());
  edit.SetDataSource(&source_);
  edit.SetDataField("BHappenTime");
  EXPECT_TRUE(edit.IsEmpty());  // no row
  EXPECT_EQ(edit.Text(), "");

  ds_.AppendRecord({Variant::Null()});
  EXPECT_TRUE(edit.IsEmpty());  // a row without value
  EXPECT_FALSE(edit.isReadOnly());
  // AppendRecord leaves the cursor on the new row, so the edit shows it without a move.
  ds_.AppendRecord({Variant(EncodeDate(2008, 5, 4) + EncodeTime(19, 30, 0, 0))});
  EXPECT_EQ(edit.Text(), "2008/05/04 19:30");
  ds_.First();
  EXPECT_TRUE(edit.IsEmpty());
  ds_.Edit();
  // The unposted value already shows in the edit; Cancel then brings back the null of the first
  // row.
  when_->SetAsDateTime(EncodeDate(2024, 12, 31) + EncodeTime(8, 5, 0, 0));
  EXPECT_EQ(edit.Text(), "2024/12/31 08:05");
  ds_.Cancel();
  EXPECT_TRUE(edit.IsEmpty());
  ds_.Close();
  EXPECT_TRUE(edit.IsEmpty());
  EXPECT_TRUE(edit.isReadOnly());
}

TEST_F(DateEditFixture, EditingWritesTheValueIntoTheField) {
  struct Case {
    const char* name;
    TDateTimeKind kind;
    // The value expected in the field. Both cases set 2026-11-18 19:30:15; dtkDate drops the time,
    // dtkDateTime keeps it down to the seconds.
    TDateTime written;
  };
  const TDateTime day = EncodeDate(2026, 11, 18);
  const TDateTime time = EncodeTime(19, 30, 15, 0);
  const Case cases[] = {{"date only", dtkDate, day}, {"date and time", dtkDateTime, day + time}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row posted by the previous case has to go, or the edit would change that row instead of
    // inserting one.
    ds_.EmptyDataSet();
    TDBDateTimeEditEh edit("dbox_BTime", nullptr);
    edit.SetKind(c.kind);
    edit.SetDataSource(&source_);
    edit.SetDataField("BHappenTime");
    // The clerk's change: an empty data set gets its row, the value is in the field at once.
    edit.setDateTime(QDateTime(QDate(2026, 11, 18), QTime(19, 30, 15), Qt::UTC));
    EXPECT_EQ(ds_.State(), dsInsert);
    EXPECT_DOUBLE_EQ(when_->AsDateTime(), c.written);
    ds_.Post();
    EXPECT_DOUBLE_EQ(edit.Value().RawFloat(), c.written);

    // On a row in browse mode the edit puts the data set into edit mode.
    edit.setDate(QDate(2026, 12, 18));
    EXPECT_EQ(ds_.State(), dsEdit);
    EXPECT_EQ(DateToStr(when_->AsDateTime()), "2026-12-18");
    ds_.Post();
  }
}

TEST_F(DateEditFixture, AReadOnlyDataSetKeepsItsValue) {
  ds_.AppendRecord({Variant(EncodeDate(2024, 5, 1))});
  ds_.SetReadOnly(true);
  TDBDateTimeEditEh edit("dbox_ETime", nullptr);
  edit.SetDataSource(&source_);
  edit.SetDataField("BHappenTime");
  edit.setDate(QDate(2025, 1, 1));
  EXPECT_EQ(ds_.State(), dsBrowse);
  EXPECT_EQ(DateToStr(when_->AsDateTime()), "2024-05-01");
  // The edit falls back to the field's value too and does not go on showing the refused
  // 2025-01-01.
  EXPECT_EQ(edit.Text(), "2024-05-01");
}

TEST_F(DateEditFixture, AnEmptyEditStartsFromTodayAndClearingItClearsTheField) {
  ds_.AppendRecord({Variant::Null()});
  TDBDateTimeEditEh edit("dbox_BTime", nullptr);
  edit.SetDataSource(&source_);
  edit.SetDataField("BHappenTime");
  edit.show();
  // A widget has the focus only in an active window, so the window is exposed and activated first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  edit.activateWindow();
  edit.setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(edit.hasFocus());
  EXPECT_EQ(edit.date(), QDate::currentDate());
  EXPECT_EQ(ds_.State(), dsBrowse);  // nothing written yet
  EXPECT_TRUE(when_->IsNull());
  edit.clearFocus();
  QApplication::processEvents();
  EXPECT_TRUE(edit.IsEmpty());
  edit.setDate(QDate(2024, 5, 1));
  ds_.Post();
  // The minimum date-time stands for "no value": setting it writes null into the field rather than
  // that date.
  edit.setDateTime(edit.minimumDateTime());
  EXPECT_TRUE(edit.IsEmpty());
  EXPECT_TRUE(when_->IsNull());
  EXPECT_EQ(ds_.State(), dsEdit);
  ds_.Cancel();
}

TEST(NumberEditTest, AcceptsNumbersOfTheFieldAndAnEmptyTextClearsIt) {
  TClientDataSet ds;
  auto* count = new TIntegerField(&ds);
  count->SetFieldName("SEATCOUNT");
  count->SetDataSet(&ds);
  auto* amount = new TFloatField(&ds);
  amount->SetFieldName("RECEIVABLES");
  amount->SetDataSet(&ds);
  ds.CreateDataSet();
  ds.AppendRecord({Variant(2), Variant(10.5)});
  TDataSource source;
  source.SetDataSet(&ds);

  TDBNumberEditEh edit("dedt_SaleNum", nullptr);
  edit.SetDataSource(&source);
  edit.SetDataField("SEATCOUNT");
  EXPECT_EQ(edit.text(), QStringLiteral("2"));
  EXPECT_TRUE(edit.alignment() & Qt::AlignRight);

  struct Case {
    const char* field;
    const char* typed;
    bool accepted;
  };
  const Case cases[] = {
      {"SEATCOUNT", "12", true},   {"SEATCOUNT", "-3", true},    {"SEATCOUNT", "1.5", false},
      {"SEATCOUNT", "abc", false}, {"RECEIVABLES", "1.5", true}, {"RECEIVABLES", "1.5.2", false},
      {"RECEIVABLES", "-", true},  // on the way to a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    edit.SetDataField(c.field);
    QString text = QString::fromUtf8(c.typed);
    int pos = 0;
    // Intermediate counts as accepted, which lets "-" through. The validator follows the bound
    // field: "1.5" is refused for the integer and taken for the float.
    EXPECT_EQ(edit.validator()->validate(text, pos) != QValidator::Invalid, c.accepted);
  }

  edit.SetDataField("SEATCOUNT");
  edit.setText(QStringLiteral("12"));
  // setText does not emit textEdited, so the test emits it to stand for typing; editingFinished
  // then writes the text into the field.
  emit edit.textEdited(edit.text());
  emit edit.editingFinished();
  EXPECT_EQ(count->AsInteger(), 12);
  edit.setText(QString());
  emit edit.textEdited(edit.text());
  emit edit.editingFinished();
  EXPECT_TRUE(count->IsNull());
  ds.Post();
  EXPECT_EQ(edit.text(), QString());
}

}  // namespace
