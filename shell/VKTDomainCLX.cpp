/*
 * Shows a ticket face on the screen and prints tickets from it, as a PDF file when a ticket folder
 * is set and on the face's named printer otherwise. UpdateFace reads the size and options of the
 * face, and UpdateElements, which must follow it, reads the elements placed on it. Prepare then
 * gathers texts, pictures and codes for the current ticket row, and Draw paints them in units of
 * 0.01 inch, so screen, file and printer share one layout and differ in scale. Printing prepares
 * strictly and throws before any output when something is missing, while the screen leaves the gap
 * empty.
 */
#include "shell/VKTDomainCLX.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <zint.h>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QPrinterInfo>

#include "shell/VKTShellSettings.h"

namespace {

// Text is laid out in 1/kTextScale of 0.01 inch, so that font sizes keep
// their fraction (a 9 pt font is 12.5 units of 0.01 inch).
constexpr int kTextScale = 16;
// Font size of an element that gives none, in points.
constexpr int kDefaultFontPoints = 9;
// Perforation of a stub's edge: dashes and gaps in 0.01 inch.
constexpr double kPerforationDash = 6;
// The pen that draws the line is 1 unit wide, and Qt counts dashes in pen widths, so these values
// come out directly in 0.01 inch.
constexpr double kPerforationGap = 4;
// How many names one print may try before giving up on the ticket folder.
constexpr int kMaxFileAttempts = 1000;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Upper-case "Y" and "1" count as set, with blanks around them ignored; anything else, "y" and
// empty text included, is off.
bool Flag(const std::string& text) {
  const std::string t = Trim(text);
  return t == "Y" || t == "1";
}

// Brings its own leading blank, so a message reads properly with or without a name. A null data
// set gives an empty text, which the callers rely on when no data set is linked.
std::string DataSetName(const TDataSet* ds) { return ds && !ds->Name().empty() ? " " + ds->Name() : std::string(); }

// A picture is named by a plain file name of the pictures folder: a name
// from the face data must not reach outside it.
bool PlainFileName(const std::string& name) {
  // "." and ".." are folders, not pictures, and a zero character would end the path early in the
  // system calls.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The picture of an element: the text after the last "|" of EXTRASTRING,
// or the whole text when it has no "|".
std::string PictureOfExtra(const std::string& extra) {
  // "a|b|logo.png" gives "logo.png", while "a|" gives an empty name, which later means no picture.
  const size_t bar = extra.rfind('|');
  return Trim(bar == std::string::npos ? extra : extra.substr(bar + 1));
}

// A ticket code as a part of a file name: letters, digits and "-" kept,
// anything else "_", at most 40 characters.
std::string FileStem(const std::string& code) {
  std::string stem;
  for (char ch : code) {
    if (stem.size() >= 40) break;
    // Works byte by byte, so "A/12" becomes "A_12" and a Chinese character of three UTF-8 bytes
    // becomes three "_". A plain range test keeps the result independent of the locale.
    const bool keep = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '-';
    stem += keep ? ch : '_';
  }
  return stem.empty() ? std::string("ticket") : stem;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A bar code or QR code as zint lays it out: the symbol's size and its dark
// rectangles, in module units.
struct CodeShape {
  QSizeF Size;
  std::vector<QRectF> Dark;
  bool Empty() const { return Dark.empty() || Size.width() <= 0 || Size.height() <= 0; }
};

// Encodes `data` (UTF-8) with zint; answers false with zint's message when
// it cannot. Quiet zones are part of the symbol, so a frame drawn round the
// element box never touches the bars.
bool EncodeSymbol(int symbology, const std::string& data, CodeShape& shape, std::string& error) {
  // The deleter frees the symbol on each return below, so the texts and rectangles taken from it
  // must be copied out before the function ends.
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
  if (!symbol) {
    error = "out of memory";
    return false;
  }
  symbol->symbology = symbology;
  symbol->input_mode = UNICODE_MODE;
  // Turns off zint's readable text under the bars, so the symbol's height belongs to the code
  // alone.
  symbol->show_hrt = 0;
  symbol->output_options = BARCODE_QUIET_ZONES;
  const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                                   static_cast<int>(data.size()), 0);
  // Codes below ZINT_ERROR are warnings and the symbol is still used; a missing vector counts as a
  // failure too.
  if (rc >= ZINT_ERROR || !symbol->vector) {
    error = symbol->errtxt;
    return false;
  }
  shape.Size = QSizeF(symbol->vector->width, symbol->vector->height);
  for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next) {
    if (r->colour == -1 || r->colour == 7) shape.Dark.emplace_back(r->x, r->y, r->width, r->height);
  }
  return true;
}

// Stretches the symbol to the box, or with square keeps one scale for both directions and centres
// it. A symbol of 50 by 50 modules in a box of 100 by 80 gets the scales 2 and 1.6; square takes
// 1.6 for both, draws it 80 wide and moves it 10 to the right.
void DrawCode(QPainter& painter, const CodeShape& code, const QRectF& box, bool square) {
  if (code.Empty()) return;
  double sx = box.width() / code.Size.width();
  double sy = box.height() / code.Size.height();
  QPointF origin = box.topLeft();
  if (square) {
    sx = sy = std::min(sx, sy);
    origin += QPointF((box.width() - code.Size.width() * sx) / 2, (box.height() - code.Size.height() * sy) / 2);
  }
  QPainterPath path;
  // With winding fill, places where rectangles overlap stay dark; the default odd-even rule would
  // leave them white. One path also paints the whole symbol in a single step.
  path.setFillRule(Qt::WindingFill);
  for (const QRectF& r : code.Dark) {
    path.addRect(QRectF(origin.x() + r.x() * sx, origin.y() + r.y() * sy, r.width() * sx, r.height() * sy));
  }
  painter.fillPath(path, Qt::black);
}

QFont ElementFont(const std::string& family, int points, bool bold, bool italic, bool underline) {
  QFont font;
  if (!family.empty()) font.setFamily(Q(family));
  const double pt = points > 0 ? points : kDefaultFontPoints;
  // The size is set in pixels, so it does not depend on the resolution of the device. 9 points
  // give 9 * 100 * 16 / 72 = 200, which the painter's scale of 1/16 in Draw turns back into 12.5
  // units. The minimum of 1 is there because Qt needs a pixel size above zero.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pt * 100.0 * kTextScale / 72.0))));
  font.setBold(bold);
  font.setItalic(italic);
  font.setUnderline(underline);
  return font;
}

// Sets the page of `printer` to the face's size, the whole page printable.
bool SetTicketPage(QPrinter& printer, int width, int height) {
  // A face of 800 by 300 becomes a page of 8 by 3 inches. Portrait keeps width and height as given
  // even when the page is wider than high, whereas Landscape would swap them.
  const QPageSize size(QSizeF(width / 100.0, height / 100.0), QPageSize::Inch, QStringLiteral("Ticket"),
                       QPageSize::ExactMatch);
  printer.setFullPage(true);
  return printer.setPageLayout(QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
}

// A PDF file is complete when its last bytes hold the end-of-file marker
// that the writer puts after everything else.
bool CompletePdf(const QString& path) {
  QFile file(path);
  // The size check comes first because seeking 32 bytes back from the end needs a file at least
  // that long.
  if (!file.open(QIODevice::ReadOnly) || file.size() < 64) return false;
  if (!file.seek(file.size() - 32)) return false;
  return file.read(32).contains("%%EOF");
}

// Removes a file unless told to keep it.
class FileGuard {
 public:
  // Takes charge of a file that already exists: every way out of the scope, exceptions included,
  // deletes it unless Keep was called first.
  explicit FileGuard(QString path) : path_(std::move(path)) {}
  ~FileGuard() {
    if (!keep_) QFile::remove(path_);
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  void Keep() { keep_ = true; }

 private:
  QString path_;
  bool keep_ = false;
};

int NextTicketSequence() {
  static int sequence = 0;
  // Runs from 1 to 999999 and then starts at 1 again: 999999 % 999999 + 1 = 1. The count is shared
  // by all faces of the process.
  sequence = sequence % 999999 + 1;
  return sequence;
}

}  // namespace

// What one drawing needs from the data, gathered before the first stroke so that Draw reads no
// data set and opens no file. Items runs parallel to elements_, and the kind of the element
// decides which member of an item is filled.
struct TVKTTicketFace::Content {
  struct Item {
    std::string Text;
    QImage Image;
    CodeShape Code;
  };
  std::vector<Item> Items;  // one per element, in element order
  QImage Background;
  std::string FileCode;  // the ticket's bar code or ticket code, for file names
};

TVKTTicketFace::TVKTTicketFace(QWidget* parent) : QWidget(parent) {
  // The folders are copied at construction, so loading the settings again later does not by itself
  // change an existing face.
  const TVKTShellSettings& settings = ShellSettings();
  pictures_folder_ = settings.PicturesFolder;
  ticket_folder_ = settings.TicketFolder;
}

TVKTTicketFace::~TVKTTicketFace() = default;

void TVKTTicketFace::SetInDesign(bool in_design) {
  in_design_ = in_design;
  update();
}

int TVKTTicketFace::FaceWidth() const { return face_ ? face_->Width : 0; }
int TVKTTicketFace::FaceHeight() const { return face_ ? face_->Height : 0; }

std::string TVKTTicketFace::FaceName() const {
  if (!face_) return "票面";
  return "票面（演出 " + face_->ProductCode + "，票种 " + face_->TicketStyle + "）";
}

// Takes over the current row of the face data set. The old face and its elements are dropped
// first, so a failure leaves the control empty instead of showing an outdated face, and
// UpdateElements has to be called again after each call.
void TVKTTicketFace::UpdateFace() {
  face_.reset();
  elements_.clear();
  elements_taken_ = false;
  // Only queues a repaint, so it can stand before the work: whether the rest succeeds or throws,
  // the later paint shows the state reached by then.
  update();
  TDataSet* ds = face_link_.DataSet();
  if (!ds) throw ETicketFaceError("票面控件没有票面数据源，无法取得票面。");
  if (!ds->Active() || ds->IsEmpty())
    throw ETicketFaceError("票面数据集" + DataSetName(ds) + " 没有当前票面，无法取得票面。");
  auto face = std::make_unique<Face>();
  face->NodeCode = Trim(ds->FieldByName("NODECODE")->AsString());
  face->ProductCode = Trim(ds->FieldByName("PRODUCTCODE")->AsString());
  face->TicketStyle = Trim(ds->FieldByName("TICKETSTYLE")->AsString());
  face->Width = ds->FieldByName("TICKETWIDTH")->AsInteger();
  face->Height = ds->FieldByName("TICKETHEIGHT")->AsInteger();
  face->SubQuantity = ds->FieldByName("SUBQUANTITY")->AsInteger();
  face->SubWidth = ds->FieldByName("SUBWIDTH")->AsInteger();
  face->SubAtLeft = Flag(ds->FieldByName("SUBATLEFT")->AsString());
  face->PrintName = Trim(ds->FieldByName("PRINTNAME")->AsString());
  face->BackPic = Trim(ds->FieldByName("BACKPIC")->AsString());
  // Checked on the local copy, so a face with a size of zero or less never reaches face_, and the
  // code that divides by or scales to the size can rely on it.
  if (face->Width <= 0 || face->Height <= 0) {
    throw ETicketFaceError("票面（演出 " + face->ProductCode + "，票种 " + face->TicketStyle + "）的尺寸 " +
                           IntToStr(face->Width) + "×" + IntToStr(face->Height) + " 无效。");
  }
  face_ = std::move(face);
  // Tells the layout that sizeHint now gives another size.
  updateGeometry();
}

// Reads every row of the element data set for the face taken before. The list is built aside and
// moved in at the end, so an unknown element type or a missing column leaves no half-filled face
// behind.
void TVKTTicketFace::UpdateElements() {
  elements_.clear();
  elements_taken_ = false;
  update();
  if (!face_) throw ETicketFaceError("票面控件还没有取得票面，无法取得票面元素。");
  TDataSet* ds = element_link_.DataSet();
  if (!ds) throw ETicketFaceError("票面控件没有票面元素数据源。");
  if (!ds->Active()) throw ETicketFaceError("票面元素数据集" + DataSetName(ds) + " 没有打开。");
  // The fields are looked up once before the loop; inside it the same objects give the values of
  // the row that WithRow has selected.
  TField* no = ds->FieldByName("ELEMENTNO");
  TField* type = ds->FieldByName("ELEMENTTYPE");
  TField* caption = ds->FieldByName("CAPTION");
  TField* font_name = ds->FieldByName("FONTNAME");
  TField* font_height = ds->FieldByName("FONTHEIGHT");
  TField* bold = ds->FieldByName("FONTBOLD");
  TField* italic = ds->FieldByName("FONTITALIC");
  TField* underline = ds->FieldByName("FONTUNDERLINE");
  TField* border = ds->FieldByName("BORDER");
  TField* left = ds->FieldByName("ELM_LEFT");
  TField* top = ds->FieldByName("ELM_TOP");
  TField* width = ds->FieldByName("ELM_WIDTH");
  TField* height = ds->FieldByName("ELM_HEIGHT");
  TField* extra = ds->FieldByName("EXTRASTRING");
  std::vector<Element> list;
  list.reserve(static_cast<size_t>(ds->RecordCount()));
  for (int i = 0; i < ds->RecordCount(); ++i) {
    ds->WithRow(i, [&] {
      Element e;
      e.No = no->AsInteger();
      const std::string kind = Trim(type->AsString());
      if (kind == kElementLabel) {
        e.ElementKind = Kind::Label;
      } else if (kind == kElementField) {
        e.ElementKind = Kind::Field;
      } else if (kind == kElementImage) {
        e.ElementKind = Kind::Image;
      } else if (kind == kElementBar128) {
        e.ElementKind = Kind::Bar128;
      } else if (kind == kElementQRCode) {
        e.ElementKind = Kind::QRCode;
      } else {
        throw ETicketFaceError("票面元素 " + IntToStr(e.No) + " 的类型 " + Quoted(kind) + " 未知。");
      }
      // A label's caption is printed as it stands, so its blanks are kept. For the other kinds it
      // names a field, and blanks would spoil the lookup.
      e.Caption = e.ElementKind == Kind::Label ? caption->AsString() : Trim(caption->AsString());
      if (e.ElementKind == Kind::Image) e.Picture = PictureOfExtra(extra->AsString());
      e.Left = left->AsInteger();
      e.Top = top->AsInteger();
      e.Width = width->AsInteger();
      e.Height = height->AsInteger();
      e.Border = border->AsInteger() != 0;
      e.TextFont = ElementFont(Trim(font_name->AsString()), font_height->AsInteger(), Flag(bold->AsString()),
                               Flag(italic->AsString()), Flag(underline->AsString()));
      list.push_back(std::move(e));
    });
  }
  elements_ = std::move(list);
  // Set for an empty list as well: this tells a face that has no elements, which may be printed,
  // from one whose elements were not read.
  elements_taken_ = true;
}

// Loads a picture by its name, with a cache in front. When strict, each failure throws and stops
// the ticket; otherwise a null image comes back and the place stays empty. An empty name means
// that no picture is wanted, which is no failure in either mode.
QImage TVKTTicketFace::Picture(const std::string& name, bool strict) {
  if (name.empty()) return QImage();
  if (!PlainFileName(name)) {
    if (!strict) return QImage();
    throw ETicketFaceError("图片名 " + Quoted(name) + " 无效：只能是图片文件夹中的文件名。票未打印。");
  }
  if (pictures_folder_.empty()) {
    if (!strict) return QImage();
    throw ETicketFaceError("没有设置图片文件夹，无法读取图片 " + Quoted(name) + "。票未打印。");
  }
  std::string path = pictures_folder_;
  if (path.back() != '/') path += '/';
  path += name;
  const QFileInfo info(Q(path));
  if (!info.isFile()) {
    if (!strict) return QImage();
    throw ETicketFaceError("找不到图片文件 " + path + "。票未打印。");
  }
  const QDateTime modified = info.lastModified();
  const qint64 size = info.size();
  auto found = pictures_.find(path);
  // A cached image counts only while the file's time and size are unchanged, so a replaced picture
  // is picked up at the next drawing without a restart.
  if (found != pictures_.end() && found->second.Modified == modified && found->second.Size == size)
    return found->second.Image;
  QImageReader reader(Q(path));
  QImage image = reader.read();
  if (image.isNull()) {
    if (!strict) return QImage();
    throw ETicketFaceError("无法读取图片文件 " + path + "（" + reader.errorString().toStdString() + "）。票未打印。");
  }
  // Reached only after a successful read, so a failed one is not remembered and is tried again
  // next time.
  CachedPicture& entry = pictures_[path];
  entry.Modified = modified;
  entry.Size = size;
  entry.Image = image;
  return image;
}

// Collects the content of all elements for the current ticket row. The strict form, used for
// printing, throws at the first thing missing; the other serves the screen and leaves such items
// empty, so a face can be shown before any ticket is there.
TVKTTicketFace::Content TVKTTicketFace::Prepare(bool strict) {
  Content content;
  if (!face_) {
    if (strict) throw ETicketFaceError("票面控件还没有取得票面，票未打印。");
    return content;
  }
  if (strict && !elements_taken_) throw ETicketFaceError(FaceName() + "还没有取得票面元素，票未打印。");
  TDataSet* ds = ticket_link_.DataSet();
  const bool has_row = ds && ds->Active() && !ds->IsEmpty();
  if (strict && !ticket_link_.DataSource()) throw ETicketFaceError("票面控件没有票数据源，票未打印。");
  if (strict && !has_row) throw ETicketFaceError("票数据集" + DataSetName(ds) + " 没有当前票，票未打印。");
  // Printing while in design mode still puts out the real values, because strict switches the
  // names off.
  const bool show_names = in_design_ && !strict;
  content.Items.resize(elements_.size());
  for (size_t i = 0; i < elements_.size(); ++i) {
    const Element& e = elements_[i];
    Content::Item& item = content.Items[i];
    if (e.ElementKind == Kind::Label) {
      item.Text = e.Caption;
      continue;
    }
    if (e.ElementKind == Kind::Image) {
      item.Image = Picture(e.Picture, strict);
      continue;
    }
    if (show_names) {
      // On the design screen a field element for TITLE shows "[TITLE]", whether or not there is a
      // ticket row.
      item.Text = "[" + e.Caption + "]";
      continue;
    }
    TField* field = has_row ? ds->FindField(e.Caption) : nullptr;
    if (!field) {
      if (strict) {
        throw ETicketFaceError("票面元素 " + IntToStr(e.No) + " 所用的字段 " + Quoted(e.Caption) + " 不在票数据集" +
                               DataSetName(ds) + " 中，票未打印。");
      }
      continue;
    }
    if (e.ElementKind == Kind::Field) {
      // Plain fields use the text as formatted for display, while the codes below encode the bare
      // value from AsString.
      item.Text = field->DisplayText();
      continue;
    }
    const std::string value = field->AsString();
    // An empty value leaves the code out and is not an error, even when printing.
    if (value.empty()) continue;
    std::string error;
    const int symbology = e.ElementKind == Kind::Bar128 ? BARCODE_CODE128 : BARCODE_QRCODE;
    if (!EncodeSymbol(symbology, value, item.Code, error)) {
      // Throws away whatever the failed attempt may have left, so that Draw finds an empty shape
      // and skips it.
      item.Code = CodeShape();
      if (strict) {
        throw ETicketFaceError("票面元素 " + IntToStr(e.No) + " 无法把字段 " + Quoted(e.Caption) + " 的值 " +
                               Quoted(value) + " 编成" + (e.ElementKind == Kind::Bar128 ? "条形码" : "二维码") + "（" +
                               error + "），票未打印。");
      }
    }
  }
  content.Background = Picture(face_->BackPic, strict);
  if (has_row) {
    // BARCODE is preferred and TICKETCODE is used when it is absent or blank. With neither,
    // FileCode stays empty and FileStem supplies "ticket".
    for (const char* name : {"BARCODE", "TICKETCODE"}) {
      const TField* f = ds->FindField(name);
      if (f && !Trim(f->AsString()).empty()) {
        content.FileCode = Trim(f->AsString());
        break;
      }
    }
  }
  return content;
}

// Paints prepared content in face units; the caller has already scaled the painter to its device.
// Order matters: the background comes first, then the perforation, then the elements in their
// order, so later ones cover earlier ones.
void TVKTTicketFace::Draw(QPainter& painter, const Content& content, bool screen) const {
  if (!face_) return;
  const Face& face = *face_;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF whole(0, 0, face.Width, face.Height);
  if (!content.Background.isNull()) painter.drawImage(whole, content.Background);

  if (face.SubQuantity > 0 && face.SubWidth > 0) {
    QPen pen(Qt::black, 1, Qt::CustomDashLine, Qt::FlatCap);
    pen.setDashPattern({kPerforationDash, kPerforationGap});
    painter.setPen(pen);
    for (int i = 1; i <= face.SubQuantity; ++i) {
      // For a face 800 wide with two stubs of 150, the lines fall at 150 and 300 when the stubs
      // are at the left, and at 650 and 500 otherwise. Each further line lies farther from that
      // edge, so the first one outside the face ends the loop.
      const int x = face.SubAtLeft ? i * face.SubWidth : face.Width - i * face.SubWidth;
      if (x <= 0 || x >= face.Width) break;
      painter.drawLine(QPointF(x, 0), QPointF(x, face.Height));
    }
  }

  for (size_t i = 0; i < elements_.size() && i < content.Items.size(); ++i) {
    const Element& e = elements_[i];
    const Content::Item& item = content.Items[i];
    if (e.Width <= 0 || e.Height <= 0) continue;
    const QRectF box(e.Left, e.Top, e.Width, e.Height);
    switch (e.ElementKind) {
      case Kind::Label:
      case Kind::Field: {
        if (item.Text.empty()) break;
        painter.save();
        // The clip is set before the scale, so it is in face units; text too long for its box is
        // cut off at the edge.
        painter.setClipRect(box, Qt::IntersectClip);
        painter.scale(1.0 / kTextScale, 1.0 / kTextScale);
        painter.setFont(e.TextFont);
        painter.setPen(Qt::black);
        // The box grows by the same factor by which the painter shrinks, so it stays in place
        // while the font gets its finer size steps.
        const QRectF scaled(box.x() * kTextScale, box.y() * kTextScale, box.width() * kTextScale,
                            box.height() * kTextScale);
        painter.drawText(scaled, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Q(item.Text));
        painter.restore();
        break;
      }
      case Kind::Image: {
        if (item.Image.isNull()) break;
        // An image of 200 by 100 in a box of 100 by 100 is drawn 100 by 50 and starts 25 below the
        // top of the box.
        const QSizeF fitted = QSizeF(item.Image.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.x() + (box.width() - fitted.width()) / 2,
                            box.y() + (box.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.drawImage(target, item.Image);
        break;
      }
      case Kind::Bar128:
        DrawCode(painter, item.Code, box, false);
        break;
      case Kind::QRCode:
        DrawCode(painter, item.Code, box, true);
        break;
    }
    if (e.Border) {
      painter.setPen(QPen(Qt::black, 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(box);
    }
    // The dotted outline is a design aid for the screen and is left out of printed tickets even in
    // design mode.
    if (in_design_ && screen) {
      painter.setPen(QPen(Qt::gray, 1, Qt::DotLine));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(box);
    }
  }
  painter.restore();
}

void TVKTTicketFace::DrawTicket(QPainter& painter) {
  // Prepared strictly before the first stroke, so a failure leaves the caller's painter untouched.
  const Content content = Prepare(true);
  Draw(painter, content, false);
}

std::string TVKTTicketFace::Print() {
  const Content content = Prepare(true);
  if (!ticket_folder_.empty()) {
    // The remembered file name changes only after a successful print, because a failure leaves
    // through an exception. A print on a printer clears it, as there is no file to name.
    std::string path = PrintToFile(content);
    last_ticket_file_ = path;
    return path;
  }
  PrintToPrinter(content);
  last_ticket_file_.clear();
  return std::string();
}

// Writes the ticket as a PDF of its own and answers the path. The empty file is created first to
// reserve the name, then the printer writes to that path, and only a file that passes the check at
// the end is kept.
std::string TVKTTicketFace::PrintToFile(const Content& content) {
  const QFileInfo folder(Q(ticket_folder_));
  if (!folder.isDir()) throw ETicketFaceError("存放票的文件夹 " + ticket_folder_ + " 不存在或不是文件夹，票未打印。");
  std::string base = ticket_folder_;
  if (base.back() != '/') base += '/';
  // The time is taken once, before the loop, so the attempts differ in the sequence number alone.
  // The number has at least four digits: 7 gives "0007" and 12345 stays as it is.
  base += FileStem(content.FileCode) + "_" +
          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")).toStdString() + "_";
  // The file is created exclusively: a name already taken, by this process
  // or another, moves on to the next sequence number.
  std::string path;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxFileAttempts)
      throw ETicketFaceError("无法在文件夹 " + ticket_folder_ + " 中找到未用的票文件名，票未打印。");
    path = base + QStringLiteral("%1").arg(NextTicketSequence(), 4, 10, QLatin1Char('0')).toStdString() + ".pdf";
    // O_EXCL makes the check and the creation one step, so two processes cannot both get the same
    // name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    // Only a name already taken is worth another try; a full disk or a missing right would fail
    // the same way each time.
    if (errno != EEXIST) {
      throw ETicketFaceError("无法在文件夹 " + ticket_folder_ + " 中建立票文件（" + std::strerror(errno) +
                             "），票未打印。");
    }
  }
  // Declared before the printer and the painter, so on an exception those two are destroyed first
  // and the file is deleted after them.
  FileGuard guard(Q(path));
  const std::string not_written = "票文件 " + path + " 没有写成，已删除，票未打印。";

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(Q(path));
  printer.setDocName(Q(FileStem(content.FileCode)));
  if (!SetTicketPage(printer, face_->Width, face_->Height)) throw ETicketFaceError(not_written);
  QPainter painter;
  if (!painter.begin(&printer)) throw ETicketFaceError(not_written);
  // Turns face units into device dots: at 1200 dots per inch one unit of 0.01 inch is 12 dots.
  const double scale = printer.resolution() / 100.0;
  painter.scale(scale, scale);
  Draw(painter, content, false);
  // end() must come first, since the PDF's closing part is written when painting ends; only then
  // can the file be checked.
  if (!painter.end() || !CompletePdf(Q(path))) throw ETicketFaceError(not_written);
  guard.Keep();
  return path;
}

void TVKTTicketFace::PrintToPrinter(const Content& content) {
  const std::string& name = face_->PrintName;
  if (name.empty()) throw ETicketFaceError(FaceName() + "没有指定打印机，票未打印。");
  const QPrinterInfo info = QPrinterInfo::printerInfo(Q(name));
  if (info.isNull()) throw ETicketFaceError("打印机 " + Quoted(name) + " 不存在，票未打印。");
  QPrinter printer(info, QPrinter::HighResolution);
  // Qt can fall back to PDF output when it cannot use the printer asked for, so the printer object
  // is asked again what it really took.
  if (printer.outputFormat() != QPrinter::NativeFormat || printer.printerName() != Q(name))
    throw ETicketFaceError("打印机 " + Quoted(name) + " 不存在，票未打印。");
  printer.setDocName(Q(FileStem(content.FileCode)));
  // A printer that refuses the custom page still prints at the face's
  // positions from its top-left corner.
  SetTicketPage(printer, face_->Width, face_->Height);
  QPainter painter;
  if (!painter.begin(&printer)) throw ETicketFaceError("无法在打印机 " + Quoted(name) + " 上开始打印，票未打印。");
  const double scale = printer.resolution() / 100.0;
  painter.scale(scale, scale);
  Draw(painter, content, false);
  // At this point drawing commands have already gone out, so the message says the ticket may not
  // have been printed, unlike the earlier ones, which say it was not.
  if (!painter.end()) throw ETicketFaceError("打印机 " + Quoted(name) + " 没有完成打印作业，票可能未打印。");
}

QSize TVKTTicketFace::sizeHint() const {
  if (!face_) return QWidget::sizeHint();
  // Multiplies before dividing to keep the fraction in whole numbers: 800 units at 96 dots per
  // inch give 800 * 96 / 100 = 768 pixels.
  return QSize(face_->Width * logicalDpiX() / 100, face_->Height * logicalDpiY() / 100);
}

void TVKTTicketFace::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!face_) return;
  // An exception must not leave the event: a face that cannot be drawn
  // shows why instead.
  try {
    // Runs on each repaint, so the screen follows the current ticket row; the picture cache saves
    // decoding the image files again each time.
    const Content content = Prepare(false);
    painter.save();
    painter.scale(logicalDpiX() / 100.0, logicalDpiY() / 100.0);
    Draw(painter, content, true);
    painter.restore();
  } catch (const std::exception& e) {
    painter.setPen(Qt::red);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QString::fromUtf8(e.what()));
  }
}
