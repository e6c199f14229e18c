// The ticket-face control of the shell's domain package: it takes a ticket
// face (size, stubs, background picture) and its elements (texts, ticket
// fields, pictures, Code 128 bar codes, QR codes) from data sets, and prints
// one ticket at a time, filled from the current row of a ticket data set, to
// a printer or into a new PDF file. It paints the face when shown.
//
// Layout units are 0.01 inch with the origin at the face's top-left corner;
// the face's width includes its stubs. Main thread only.
//
// Drawing, in this order: the face's BACKPIC stretched over the whole face;
// a dashed perforation line at the inner edge of each of the SUBQUANTITY
// stubs (SUBWIDTH wide, at the left when SUBATLEFT is "Y" or "1", else at
// the right); then the elements in row order, each in its box (ELM_LEFT,
// ELM_TOP, ELM_WIDTH, ELM_HEIGHT; an empty box draws nothing):
//   - texts (labels and fields) left-aligned, vertically centred, on one
//     line, clipped to the box, in FONTNAME at FONTHEIGHT points (9 when not
//     positive), bold, italic, underlined when the flag is "Y" or "1";
//   - a picture scaled into the box keeping its aspect, centred;
//   - a Code 128 stretched to the box; a QR code square, centred in the box;
//     both encode the field's value (AsString, not the display text) with
//     their quiet zones inside the box; an empty value draws nothing;
//   - a thin frame (0.01 inch) round the box when BORDER is not 0.
// Pictures are looked up by plain file name in the pictures folder (a name
// with a path separator is refused) and kept decoded, by path, until the
// file's modification time or size changes.
//
// PDF files are named <bar code, else ticket code>_<yyyyMMdd-HHmmss-zzz>_<n>.pdf
// (the code reduced to letters, digits and "-"), created exclusively, with a
// page of the face's size (Qt rounds it to whole points, at most 0.007 inch)
// at 1200 dpi.
#pragma once

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/DB.h"
#include "platform/rtl/SysUtils.h"

class QPainter;
class QPaintEvent;

// Raised by the control; the message (Chinese, for the clerk) names the
// element, field, picture, printer, folder or file concerned.
class ETicketFaceError : public Exception {
 public:
  using Exception::Exception;
};

// The element kinds, by their ELEMENTTYPE texts.
inline constexpr const char* kElementLabel = "TSLabel";    // the fixed text CAPTION
inline constexpr const char* kElementField = "TSField";    // the display text of ticket field CAPTION
inline constexpr const char* kElementImage = "TSImage";    // the picture after the last "|" of EXTRASTRING
inline constexpr const char* kElementBar128 = "TSBar128";  // Code 128 of ticket field CAPTION
inline constexpr const char* kElementQRCode = "TSQRCode";  // QR code of ticket field CAPTION

class TVKTTicketFace : public QWidget {
  Q_OBJECT

 public:
  // PicturesFolder and TicketFolder start as the shell's settings give them.
  explicit TVKTTicketFace(QWidget* parent = nullptr);
  ~TVKTTicketFace() override;

  // The data sources are not owned; a source that is freed is forgotten.
  // FaceSource: the faces (fields TICKETWIDTH, TICKETHEIGHT, SUBQUANTITY,
  // SUBWIDTH, SUBATLEFT, PRINTNAME, BACKPIC, and NODECODE, PRODUCTCODE,
  // TICKETSTYLE to name the face in messages).
  TDataSource* FaceSource() const { return face_link_.DataSource(); }
  void SetFaceSource(TDataSource* source) { face_link_.SetDataSource(source); }
  // ElementSource: the elements of the current face (ELEMENTNO, ELEMENTTYPE,
  // CAPTION, FONTNAME, FONTHEIGHT, FONTBOLD, FONTITALIC, FONTUNDERLINE,
  // BORDER, ELM_LEFT, ELM_TOP, ELM_WIDTH, ELM_HEIGHT, EXTRASTRING).
  TDataSource* ElementSource() const { return element_link_.DataSource(); }
  void SetElementSource(TDataSource* source) { element_link_.SetDataSource(source); }
  // DataSource: the tickets; its data set's current row fills the face when printing.
  TDataSource* DataSource() const { return ticket_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { ticket_link_.SetDataSource(source); }

  // In design mode the shown face has the field names in place of the
  // ticket's values and a dotted frame round every element, and needs no
  // ticket row. Printing is the same in either mode.
  bool InDesign() const { return in_design_; }
  void SetInDesign(bool in_design);

  // The folder in which pictures are looked up by file name.
  const std::string& PicturesFolder() const { return pictures_folder_; }
  void SetPicturesFolder(std::string folder) { pictures_folder_ = std::move(folder); }
  // When not empty, Print writes each ticket into a new PDF file in this
  // folder instead of sending it to the face's printer.
  const std::string& TicketFolder() const { return ticket_folder_; }
  void SetTicketFolder(std::string folder) { ticket_folder_ = std::move(folder); }

  // Takes a copy of the current row of the face source and forgets the
  // elements taken before. Raises ETicketFaceError when there is no face
  // source or its data set has no current row, or when the face's size is
  // not positive; EDatabaseError when a face field is missing. On failure
  // the control keeps nothing of a face.
  void UpdateFace();
  // Takes a copy of every row of the element source (the elements of the
  // face taken), without moving its cursor; later edits of those rows reach
  // the control only at the next call. Raises ETicketFaceError when no face
  // was taken, when there is no element source or its data set is closed,
  // or when an element's ELEMENTTYPE is not one of the kinds above (naming
  // the element number and the type); EDatabaseError when an element field
  // is missing. On failure the control has no elements taken.
  void UpdateElements();

  // Prints one ticket with the face and elements taken, filled from the
  // current row of the ticket source, and answers the path of the PDF file
  // written ("" when printed to a printer). Everything that can fail is
  // checked before output begins, and each failure raises ETicketFaceError
  // naming its cause: no face or elements taken; no ticket row; a field
  // that the ticket data set lacks (fields are resolved here, against the
  // data set bound at the time of printing); a value that its code cannot
  // encode; a picture that is named but cannot be read (never left out
  // silently); an unusable ticket folder; a printer that does not exist.
  // A PDF file that could not be finished is removed before raising.
  std::string Print();
  // The file written by the last successful Print ("" for a printer, or none yet).
  const std::string& LastTicketFile() const { return last_ticket_file_; }

  // The face taken: its size in 0.01 inch (0 × 0 when none).
  int FaceWidth() const;
  int FaceHeight() const;
  int ElementCount() const { return static_cast<int>(elements_.size()); }

  // Draws the ticket as Print would, onto `painter`, whose unit must be
  // 0.01 inch with the origin at the face's top-left corner. Raises as
  // Print does for the face, the ticket row, the fields, codes and pictures.
  void DrawTicket(QPainter& painter);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the control keeps of a face row and of an element row.
  struct Face {
    std::string NodeCode, ProductCode, TicketStyle;
    int Width = 0, Height = 0;
    int SubQuantity = 0, SubWidth = 0;
    bool SubAtLeft = false;
    std::string PrintName;
    std::string BackPic;  // file name, trimmed; "" = none
  };
  enum class Kind { Label, Field, Image, Bar128, QRCode };
  struct Element {
    int No = 0;
    Kind ElementKind = Kind::Label;
    std::string Caption;  // text, or the field name (trimmed)
    std::string Picture;  // Image: the file name (trimmed); "" = none
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Border = false;
    QFont TextFont;  // pixel size in 1/kTextScale of 0.01 inch
  };
  struct Content;  // what one drawing of the ticket needs, resolved

  // Resolves the values, codes and pictures of the current ticket. Strict:
  // raises for what Print must not pass over; otherwise leaves blanks.
  Content Prepare(bool strict);
  QImage Picture(const std::string& name, bool strict);
  // `screen`: drawing on the control itself (design frames).
  void Draw(QPainter& painter, const Content& content, bool screen) const;
  std::string FaceName() const;
  std::string PrintToFile(const Content& content);
  void PrintToPrinter(const Content& content);

  struct CachedPicture {
    QDateTime Modified;
    qint64 Size = -1;
    QImage Image;
  };

  TDataLink face_link_;
  TDataLink element_link_;
  TDataLink ticket_link_;
  bool in_design_ = false;
  std::string pictures_folder_;
  std::string ticket_folder_;

  std::unique_ptr<Face> face_;
  bool elements_taken_ = false;
  std::vector<Element> elements_;
  std::unordered_map<std::string, CachedPicture> pictures_;
  std::string last_ticket_file_;
};
