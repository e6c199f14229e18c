/*
 * Binds a date edit and a number edit to one field of a data set. For dates, field notifications
 * lead to LoadFromField, which fills the edit, while Qt's dateTimeChanged leads to Changed, which
 * writes the field and then reads it back. Two flags keep these paths apart: loading_ makes
 * Changed ignore values set by code, and writing_ makes LoadFromField ignore notifications caused
 * by a write. An empty date is held as the edit's minimum value together with empty_. The number
 * edit adds a validator to TDBEdit and leaves loading and writing to it.
 */
#include "platform/forms/DBCtrlsEh.h"

#include <QFocusEvent>
#include <QPointer>
#include <QValidator>

#include "platform/forms/Forms.h"
#include "platform/rtl/DateUtils.h"

namespace {

// The earliest value the edit holds; the edit shows it as empty.
QDateTime EmptyValue() { return QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC); }

// Both conversions use UTC, like the edit itself, so a time of day passes through as it is and no
// daylight-saving gap can shift it.
QDateTime ToQDateTime(TDateTime dt) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, minute, second, msec);
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

TDateTime FromQDateTime(const QDateTime& value, bool date_only) {
  const QDate d = value.date();
  const TDateTime date = EncodeDate(d.year(), d.month(), d.day());
  if (date_only) return date;
  const QTime t = value.time();
  const TDateTime time = EncodeTime(t.hour(), t.minute(), t.second(), t.msec());
  // Before 1899-12-30 the time of day counts away from zero.
  return date >= 0 ? date + time : date - time;
}

bool IsIntegerType(TFieldType t) {
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

// Accepts what can become a number of the edit's field as it is typed.
class TNumberValidator : public QValidator {
 public:
  explicit TNumberValidator(TDBEdit* edit) : QValidator(edit), edit_(edit) {}

  // The field is looked up on each call, so a rebound edit gets the rule of its new field. Empty
  // text passes because it clears the field. Without a digit the text is Intermediate: "-" may
  // stand while typing goes on, and "-5" is Acceptable. "1.5" is refused at the point for an
  // integer field, "1-2" at the sign for any field.
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Acceptable;
    const TField* f = edit_->Field();
    const bool integer = f && IsIntegerType(f->DataType());
    bool digits = false;
    bool point = false;
    for (qsizetype i = 0; i < input.size(); ++i) {
      const QChar c = input[i];
      if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        digits = true;
      } else if ((c == QLatin1Char('-') || c == QLatin1Char('+')) && i == 0) {
      } else if (c == QLatin1Char('.') && !integer && !point) {
        point = true;
      } else {
        return Invalid;
      }
    }
    return digits ? Acceptable : Intermediate;
  }

 private:
  TDBEdit* edit_;
};

}  // namespace

// Takes a run of the same letter, in either case, as one code and caps its length: "YYYYxMM" gives
// "yyyy", then x is held as a literal, and the M run flushes it first, giving "yyyy'x'MM". Minutes
// become a small m because Qt reads a capital M as the month.
QString EditFormatToQt(std::string_view format) {
  const QString in = QString::fromUtf8(format.data(), static_cast<qsizetype>(format.size()));
  QString out;
  QString literal;  // ASCII letters that are no code, quoted together
  // Neighbouring literal letters share one pair of quotes, since 'a''b' would hold two quotes in a
  // row, which Qt reads as a quote character.
  auto flush = [&] {
    if (literal.isEmpty()) return;
    out += QLatin1Char('\'') + literal + QLatin1Char('\'');
    literal.clear();
  };
  for (qsizetype i = 0; i < in.size();) {
    const QChar c = in[i];
    const char16_t up = c.toUpper().unicode();
    qsizetype run = 1;
    while (i + run < in.size() && in[i + run].toUpper().unicode() == up) ++run;
    QString code;
    switch (up) {
      case u'Y':
        code = run >= 3 ? QStringLiteral("yyyy") : QStringLiteral("yy");
        break;
      case u'M':
        code = QString(std::min<qsizetype>(run, 4), QLatin1Char('M'));
        break;
      case u'D':
        code = QString(std::min<qsizetype>(run, 4), QLatin1Char('d'));
        break;
      case u'H':
        code = QString(std::min<qsizetype>(run, 2), QLatin1Char('H'));
        break;
      case u'N':
        code = QString(std::min<qsizetype>(run, 2), QLatin1Char('m'));
        break;
      case u'S':
        code = QString(std::min<qsizetype>(run, 2), QLatin1Char('s'));
        break;
      default:
        break;
    }
    if (!code.isEmpty()) {
      flush();
      out += code;
      i += run;
      continue;
    }
    if (up >= u'A' && up <= u'Z') {
      literal += c;
      ++i;
    } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      // Quoted text is copied as it stands.
      qsizetype end = in.indexOf(c, i + 1);
      // An unclosed quote runs to the end of the format; i then passes the size and ends the loop.
      if (end < 0) end = in.size();
      for (qsizetype k = i + 1; k < end; ++k) {
        if (in[k] == QLatin1Char('\'')) {
          flush();
          out += QStringLiteral("''");
        } else {
          literal += in[k];
        }
      }
      i = end + 1;
    } else {
      flush();
      out += c;
      ++i;
    }
  }
  flush();
  return out;
}

// ---------------------------------------------------------------------------
// TDBDateTimeEditEh

TDBDateTimeEditEh::TDBDateTimeEditEh(const std::string& name, QWidget* parent) : QDateTimeEdit(parent) {
  setObjectName(QString::fromStdString(name));
  setTimeSpec(Qt::UTC);
  setMinimumDateTime(EmptyValue());
  // Qt shows this text in place of the minimum value. It is a blank because an empty string would
  // switch the feature off.
  setSpecialValueText(QStringLiteral(" "));
  setCalendarPopup(true);
  link_.OnDataChange = [this] { LoadFromField(); };
  link_.OnActiveChange = [this] { LoadFromField(); };
  connect(this, &QDateTimeEdit::dateTimeChanged, this, &TDBDateTimeEditEh::Changed);
  ApplyFormat();
}

TDBDateTimeEditEh::~TDBDateTimeEditEh() {
  // The callbacks hold this, so they go before the link is detached; a notification during
  // detaching then can't reach a half-destroyed edit.
  link_.OnDataChange = nullptr;
  link_.OnActiveChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBDateTimeEditEh::SetDataSource(TDataSource* source) {
  link_.SetDataSource(source);
  LoadFromField();
}

void TDBDateTimeEditEh::SetDataField(std::string name) { link_.SetFieldName(std::move(name)); }

void TDBDateTimeEditEh::SetKind(TDateTimeKind kind) {
  kind_ = kind;
  ApplyFormat();
}

void TDBDateTimeEditEh::SetEditFormat(std::string format) {
  edit_format_ = std::move(format);
  ApplyFormat();
}

// An edit format overrides the default of the kind, but the kind still decides what is written:
// with dtkDate, a time shown by the format is dropped.
void TDBDateTimeEditEh::ApplyFormat() {
  QString qt_format;
  if (!edit_format_.empty()) {
    qt_format = EditFormatToQt(edit_format_);
  } else if (kind_ == dtkDate) {
    qt_format = QStringLiteral("yyyy-MM-dd");
  } else {
    qt_format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
  }
  loading_ = true;
  setDisplayFormat(qt_format);
  loading_ = false;
  LoadFromField();
}

Variant TDBDateTimeEditEh::Value() const {
  if (empty_) return Variant::Null();
  Variant v;
  v.SetDate(FromQDateTime(dateTime(), kind_ == dtkDate));
  return v;
}

std::string TDBDateTimeEditEh::Text() const { return empty_ ? std::string() : text().toStdString(); }

void TDBDateTimeEditEh::ShowEmpty() {
  loading_ = true;
  setDateTime(EmptyValue());
  loading_ = false;
  empty_ = true;
}

void TDBDateTimeEditEh::LoadFromField() {
  // Edit and the field's setters can notify the link in the middle of Changed; loading then would
  // replace the clerk's value before it is written.
  if (writing_) return;
  starting_point_ = false;
  TField* f = link_.Active() ? link_.Field() : nullptr;
  setReadOnly(!f || f->ReadOnly());
  if (!f || f->IsNull()) {
    ShowEmpty();
    return;
  }
  TDateTime value = 0;
  try {
    value = f->AsDateTime();
  } catch (const Exception&) {
    ShowEmpty();  // a text field whose text is no date
    return;
  }
  loading_ = true;
  setDateTime(ToQDateTime(value));
  loading_ = false;
  empty_ = false;
}

void TDBDateTimeEditEh::Changed(const QDateTime& value) {
  if (loading_) return;
  starting_point_ = false;
  empty_ = value == EmptyValue();
  // With no field, or with an empty edit over a null field, there is nothing to write, so the data
  // set isn't put into edit mode.
  if (!link_.Field() || (empty_ && link_.Field()->IsNull())) {
    LoadFromField();
    return;
  }
  // Handlers run by the write may delete this edit, so members are touched afterwards only while
  // self is set.
  QPointer<TDBDateTimeEditEh> self(this);
  writing_ = true;
  try {
    // Going into edit mode reloads the controls; the edit keeps the clerk's value.
    if (link_.Edit()) {
      if (TField* f = link_.Field()) {
        if (empty_) {
          f->Clear();
        } else {
          f->SetAsDateTime(FromQDateTime(value, kind_ == dtkDate));
        }
      }
    }
  } catch (...) {
    // writing_ is reset before the error is handled, otherwise the reload below would return at
    // once and leave the refused value on show.
    if (self) writing_ = false;
    HandleCurrentException();
    if (self) LoadFromField();
    return;
  }
  if (!self) return;
  writing_ = false;
  // Reading back shows what the field really holds, which is its old value if Edit returned false.
  LoadFromField();
}

// Today is set under loading_, so Changed doesn't write it. Until the clerk changes it, IsEmpty is
// false and Value gives today although the field is still null.
void TDBDateTimeEditEh::focusInEvent(QFocusEvent* event) {
  QDateTimeEdit::focusInEvent(event);
  if (!empty_ || isReadOnly() || !link_.Field()) return;
  loading_ = true;
  setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0), Qt::UTC));
  loading_ = false;
  empty_ = false;
  starting_point_ = true;
}

void TDBDateTimeEditEh::focusOutEvent(QFocusEvent* event) {
  QDateTimeEdit::focusOutEvent(event);
  // The flag is still set only if nothing was changed, so passing through an empty edit brings
  // back the empty display and leaves the field null.
  if (starting_point_) LoadFromField();
}

// ---------------------------------------------------------------------------
// TDBNumberEditEh

TDBNumberEditEh::TDBNumberEditEh(const std::string& name, QWidget* parent) : TDBEdit(name, parent) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // setValidator takes no ownership; the validator is deleted with the edit because its
  // constructor makes the edit its parent.
  setValidator(new TNumberValidator(this));
}
