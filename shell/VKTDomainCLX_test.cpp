// Tests of the ticket-face control: faces and elements from real client data
// sets (a face packet with its nested elements, a ticket data set with
// calculated fields), printed to PDF and read back with pdfinfo, pdftotext,
// pdftoppm and zbarimg.
#include "shell/VKTDomainCLX.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "testing/TempDir.h"
#include "testing/TicketFacePacket.h"

namespace {

// A demo-like face, 4 × 2 in with a 1 in stub at the right. Element 1 is
// framed; the picture (square) sits in a box twice as wide as high.
std::vector<TTestElement> DemoElements() {
  // Each row gives number, type, caption, left, top, width, height, extra string and, when
  // present, the border. Other tests edit rows by index, so the order counts: index 2 is element 3
  // (PARVALUE), 5 is the picture and 6 the QR code. The QR code and SEATNAME start at x = 310 and
  // so lie on the stub, which begins at 400 - 100 = 300.
  return {
      {1, "TSLabel", "成人票", 20, 10, 150, 30, "", 1}, {2, "TSField", "FULLSEATNAME", 20, 45, 270, 25, ""},
      {3, "TSField", "PARVALUE", 20, 70, 120, 25, ""},  {4, "TSField", "TICKETSERIAL", 150, 70, 120, 25, ""},
      {5, "TSBar128", "BARCODE", 20, 105, 260, 80, ""}, {6, "TSImage", "", 200, 5, 60, 30, "LOGO|1|logo.png"},
      {7, "TSQRCode", "QRCODE", 310, 20, 80, 80, ""},   {8, "TSField", "SEATNAME", 310, 120, 80, 25, ""},
  };
}

bool ToolsPresent() {
  for (const char* tool : {"pdfinfo", "pdftotext", "pdftoppm", "zbarimg"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return false;
  return true;
}

// Runs a tool and answers its standard output.
std::string RunTool(const QString& program, const QStringList& args) {
  // waitForFinished also answers false when the program could not be started, so the failure below
  // covers both cases. The exit code is not looked at; a tool that fails is noticed by the caller,
  // from the output it misses.
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) {
    p.kill();
    // The killed process is waited for so that it has ended before the QProcess object is
    // destroyed.
    p.waitForFinished();
    ADD_FAILURE() << program.toStdString() << " did not finish";
  }
  return p.readAllStandardOutput().toStdString();
}

// "<n> page(s) of <w> x <h> pts", as pdfinfo gives them.
std::string PageSize(const std::string& pdf) {
  const std::string info = RunTool(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf)});
  std::smatch pages, size;
  // When either line is missing the whole pdfinfo output is answered, so the caller's failed
  // comparison shows what the tool said.
  if (!std::regex_search(info, pages, std::regex("Pages:\\s+(\\d+)")) ||
      !std::regex_search(info, size, std::regex("Page size:\\s+([0-9.]+ x [0-9.]+ pts)")))
    return info;
  return pages[1].str() + (pages[1].str() == "1" ? " page of " : " pages of ") + size[1].str();
}

std::string PdfText(const std::string& pdf) {
  // The "-" makes pdftotext write to standard output instead of to a text file beside the PDF.
  return RunTool(QStringLiteral("pdftotext"), {QString::fromStdString(pdf), QStringLiteral("-")});
}

// The page rendered at 200 dpi: 2 pixels per 0.01 inch.
QImage Render(const std::string& pdf) {
  // The page image is written next to the PDF, in the ticket folder. With -singlefile the tool
  // adds just ".png" to the prefix and no page number, which is the name read back below.
  const QString prefix = QString::fromStdString(pdf) + QStringLiteral("-page");
  RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"),
                                       QStringLiteral("-singlefile"), QString::fromStdString(pdf), prefix});
  QImage image(prefix + QStringLiteral(".png"));
  // The pixels are already loaded, so the file can go; left behind, it would be counted by
  // TicketFiles as a ticket. If rendering failed, the image answered is null, with size 0 × 0.
  QFile::remove(prefix + QStringLiteral(".png"));
  return image;
}

std::string Decode(const std::string& pdf) {
  const QString prefix = QString::fromStdString(pdf) + QStringLiteral("-codes");
  RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"),
                                       QStringLiteral("-singlefile"), QString::fromStdString(pdf), prefix});
  // zbarimg prints one line for each symbol, as "CODE-128:123456789012". Callers search with the
  // closing line break included, so a value with something added at its end does not match.
  const std::string out = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("-q"), prefix + QStringLiteral(".png")});
  QFile::remove(prefix + QStringLiteral(".png"));
  return out;
}

bool Dark(QRgb c) { return qGray(c) < 128; }
bool Red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80; }

// Dark pixels of column x (pixels) between rows y0 and y1.
int DarkInColumn(const QImage& image, int x, int y0, int y1) {
  // y1 itself is not counted: rows 0 to 400 cover the full height of an 800 × 400 page.
  int n = 0;
  for (int y = y0; y < y1; ++y) n += Dark(image.pixel(x, y)) ? 1 : 0;
  return n;
}

// Returns void because ASSERT_TRUE leaves its function with a plain return. A failed save ends
// this helper but not its caller, although the test is still marked as failed.
void WritePicture(const std::string& path, QColor colour, int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// Holds the data sets, their sources, two temporary folders and the control under test. Members
// are destroyed in reverse order: tf goes first, while its sources still exist, and owner, which
// the data sets and ticket fields were created with, goes last. Keep tf at the end and owner at
// the start when adding members.
class TicketFace : public testing::Test {
 public:
  void SetUp() override {
    face_ds = new TClientDataSet(&owner);
    // The data set names matter, because the control's messages quote them and the error cases
    // compare whole messages, for example the one naming cdsTicket.
    face_ds->SetName("cdsFace");
    element_ds = new TClientDataSet(&owner);
    element_ds->SetName("cdsElement");
    ticket = new TClientDataSet(&owner);
    ticket->SetName("cdsTicket");
    ds_face.SetDataSet(face_ds);
    ds_element.SetDataSet(element_ds);
    ds_ticket.SetDataSet(ticket);
    MakeTicket();
    // The elements must be filled before Load, which packs them. SetUp stops short of UpdateFace
    // and UpdateElements, so a test can still change the face, the elements or the folders before
    // it calls TakeFace.
    elements = DemoElements();
    WritePicture(pictures.File("logo.png"), Qt::red, 20);
    Load();
    tf.SetFaceSource(&ds_face);
    tf.SetElementSource(&ds_element);
    tf.SetDataSource(&ds_ticket);
    tf.SetPicturesFolder(pictures.Path());
    tf.SetTicketFolder(tickets.Path());
  }

  void Load() {
    // Rebuilds the face packet from the current values of `face` and `elements`; changing those
    // members has no effect until this runs. The control keeps copies, so a test must also call
    // TakeFace afterwards to print the new face.
    face_ds->SetDataBytes(TicketFacePacket(face, elements));
    // The element rows are nested in the face row, so the element data set is bound to that field
    // again after each new packet.
    element_ds->SetDataSetField(dynamic_cast<TDataSetField*>(face_ds->FieldByName("qryElement")));
  }

  TField* Add(TField* f, const char* name, int size = 0) {
    // Name and size are set before the field joins the data set. A size of 0 means the field keeps
    // its own, as for the float and integer fields. The field is answered so that calls can be
    // chained.
    f->SetFieldName(name);
    if (size) f->SetSize(size);
    f->SetDataSet(ticket);
    return f;
  }

  // The ticket fields the face uses, the calculated ones computed as the
  // reprint module computes them.
  void MakeTicket() {
    Add(new TStringField(&owner), "NODECODE", 2)->SetRequired(true);
    Add(new TStringField(&owner), "BARCODE", 24);
    Add(new TFloatField(&owner), "PARVALUE");
    Add(new TStringField(&owner), "SECTIONNAME", 16);
    Add(new TStringField(&owner), "FLOORNAME", 16);
    Add(new TStringField(&owner), "ROWNAME", 16);
    Add(new TStringField(&owner), "SEATNAME", 16);
    Add(new TStringField(&owner), "ORDERNO", 8);
    // With this format 42 is displayed as "00042", which lets a test tell the display text from
    // the plain value.
    Add(new TIntegerField(&owner), "TICKETSERIAL")->SetDisplayFormat("00000");
    Add(new TStringField(&owner), "TICKETCODE", 8)->SetRequired(true);
    // The calculated kind is set before CreateDataSet, which builds the data set from the fields
    // defined so far.
    Add(new TStringField(&owner), "FULLSEATNAME", 100)->SetFieldKind(fkCalculated);
    Add(new TStringField(&owner), "QRCODE", 100)->SetFieldKind(fkCalculated);
    ticket->OnCalcFields = [](TDataSet* d) {
      // Trimming matters for ORDERNO, stored below as "A01 " with a trailing blank: the QR value
      // becomes "A01+123456789012", without the blank.
      auto s = [d](const char* name) { return Trim(d->FieldByName(name)->AsString()); };
      d->FieldByName("FULLSEATNAME")
          ->SetAsString(s("SECTIONNAME") + " " + s("FLOORNAME") + " " + s("ROWNAME") + " " + s("SEATNAME") + "座");
      d->FieldByName("QRCODE")->SetAsString(s("ORDERNO") + "+" + s("BARCODE"));
    };
    ticket->CreateDataSet();
    SetTicket("123456789012");
  }

  void SetTicket(const std::string& barcode) {
    // The first call meets an empty data set, where Edit begins a new row; later calls change that
    // same row. The fixture thus works with one ticket whose bar code varies, and QRCODE follows
    // BARCODE through the calculation.
    ticket->Edit();
    ticket->FieldByName("NODECODE")->SetAsString("01");
    ticket->FieldByName("TICKETCODE")->SetAsString("T0000042");
    ticket->FieldByName("BARCODE")->SetAsString(barcode);
    ticket->FieldByName("PARVALUE")->SetAsFloat(180.5);
    ticket->FieldByName("SECTIONNAME")->SetAsString("A区");
    ticket->FieldByName("FLOORNAME")->SetAsString("一层");
    ticket->FieldByName("ROWNAME")->SetAsString("3排");
    ticket->FieldByName("SEATNAME")->SetAsString("12号");
    ticket->FieldByName("ORDERNO")->SetAsString("A01 ");
    ticket->FieldByName("TICKETSERIAL")->SetAsInteger(42);
    ticket->Post();
  }

  void TakeFace() {
    // UpdateFace forgets the elements taken before, so UpdateElements has to come second.
    tf.UpdateFace();
    tf.UpdateElements();
  }

  QStringList TicketFiles() const { return QDir(QString::fromStdString(tickets.Path())).entryList(QDir::Files); }

  TComponent owner;
  TClientDataSet* face_ds = nullptr;
  TClientDataSet* element_ds = nullptr;
  TClientDataSet* ticket = nullptr;
  TDataSource ds_face, ds_element, ds_ticket;
  TestTempDir pictures, tickets;
  TTestFace face;
  std::vector<TTestElement> elements;
  TVKTTicketFace tf;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it must
// expand in the test body itself to skip the test.
#define REQUIRE_TOOLS()                                                                         \
  if (!ToolsPresent())                                                                          \
  GTEST_SKIP() << "pdfinfo, pdftotext, pdftoppm or zbarimg is missing (scripts/setup installs " \
                  "poppler-utils and zbar-tools)"

TEST_F(TicketFace, PrintsOneTicketIntoANewPdfOfTheFaceSizeWithItsTextsAndCodes) {
  REQUIRE_TOOLS();
  TakeFace();
  // The width of 400 includes the 100 wide stub.
  EXPECT_EQ(tf.FaceWidth(), 400);
  EXPECT_EQ(tf.ElementCount(), 8);
  const std::string path = tf.Print();
  EXPECT_EQ(tf.LastTicketFile(), path);
  // Searching backwards from position 0 can match only at the start, so this checks that the path
  // begins with the folder and the bar code. The time and number that follow vary from run to run
  // and are not compared.
  ASSERT_EQ(path.rfind(tickets.Path() + "/123456789012_", 0), 0u) << path;
  EXPECT_EQ(TicketFiles().size(), 1);

  // 400 × 200 units are 4 × 2 inches, and at 72 points to the inch that is 288 × 144.
  EXPECT_EQ(PageSize(path), "1 page of 288 x 144 pts");

  const std::string text = PdfText(path);
  // "00042" and the full seat name show that fields print their display text and that calculated
  // fields are filled in.
  for (const char* expected : {"成人票", "A区 一层 3排 12号座", "180.5", "00042", "12号"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;

  const std::string codes = Decode(path);
  EXPECT_NE(codes.find("CODE-128:123456789012\n"), std::string::npos) << codes;
  EXPECT_NE(codes.find("QR-Code:A01+123456789012\n"), std::string::npos) << codes;
}

TEST_F(TicketFace, PlacesElementsStubsAndPicturesAtTheirPositions) {
  REQUIRE_TOOLS();
  // At the right a line stands at the face's width less the stubs: 400 - 1 × 100 = 300. At the
  // left the lines are multiples of the stub width: two stubs of 50 give 50 and 100.
  struct Case {
    const char* name;
    int quantity, width;
    std::string at_left;
    std::vector<int> lines;  // x of each perforation, 0.01 in
  } cases[] = {
      {"one stub at the right", 1, 100, "N", {300}},
      {"two stubs at the left", 2, 50, "Y", {50, 100}},
      {"\"1\" also means left", 1, 60, "1", {60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    face.sub_quantity = c.quantity;
    face.sub_width = c.width;
    face.sub_at_left = c.at_left;
    elements = {{1, "TSLabel", "框", 120, 150, 100, 30, "", 1}, {6, "TSImage", "", 200, 5, 60, 30, "LOGO|1|logo.png"}};
    Load();
    TakeFace();
    const QImage page = Render(tf.Print());
    // Asserted first, since the pixel positions below hold only at 2 pixels per unit: 400 × 200
    // units give 800 × 400.
    ASSERT_EQ(page.size(), QSize(800, 400));
    // Dashed: dark over part of the height, light in the gaps.
    for (int x : c.lines) {
      // A solid line would darken about all 400 rows and a missing one none; the bounds of 150 and
      // 350 accept only a broken line.
      const int dark = DarkInColumn(page, 2 * x, 0, 400);
      EXPECT_GT(dark, 150) << "perforation at " << x;
      EXPECT_LT(dark, 350) << "perforation at " << x;
    }
    // These columns keep clear of the lines of all three cases (50, 60, 100 and 300) and of the
    // picture at 215 to 245. Rows 0 to 140 are units 0 to 70, above the framed box that starts at
    // 150.
    for (int x : {20, 150, 290, 380}) EXPECT_EQ(DarkInColumn(page, 2 * x, 0, 140), 0) << "no line at " << x;
    // The frame of the element at (120, 150) 100 × 30.
    EXPECT_TRUE(Dark(page.pixel(240, 330)) || Dark(page.pixel(239, 330)));
    // Pixel 234 is unit 117, three units left of the box's edge at 120, so a frame that is too
    // thick or misplaced fails here. The edge itself is tested on two neighbouring pixels, because
    // rasterising may put the thin line on either side of it.
    EXPECT_FALSE(Dark(page.pixel(234, 330)));
    EXPECT_TRUE(Dark(page.pixel(320, 300)) || Dark(page.pixel(320, 299)));
    // The square picture fills the height of its 60 × 30 box, centred: 215..245.
    EXPECT_TRUE(Red(page.pixel(2 * 216, 2 * 20)));
    EXPECT_TRUE(Red(page.pixel(2 * 244, 2 * 20)));
    // The 30 × 30 picture in a 60 wide box leaves (60 - 30) / 2 = 15 on each side, hence 200 + 15
    // = 215. The probes lie one unit inside and two units outside each edge, clear of blended edge
    // pixels.
    EXPECT_FALSE(Red(page.pixel(2 * 213, 2 * 20)));
    EXPECT_FALSE(Red(page.pixel(2 * 247, 2 * 20)));
  }
}

TEST_F(TicketFace, TextIsClippedToItsBox) {
  REQUIRE_TOOLS();
  elements = {{1, "TSLabel", "这是一段远比元素框宽得多的文字，不应该画到框外去", 20, 20, 100, 30, ""}};
  // Without this the perforation at 300 would darken pixel column 600, which is scanned below as
  // blank.
  face.sub_quantity = 0;
  Load();
  TakeFace();
  const QImage page = Render(tf.Print());
  int inside = 0;
  // The box spans units 20 to 120 across and 20 to 50 down, which are pixels 40 to 240 and 40 to
  // 100. Finding ink here proves that the text was drawn at all, so the blank area beyond means
  // clipping.
  for (int x = 40; x < 240; ++x) inside += DarkInColumn(page, x, 40, 100);
  EXPECT_GT(inside, 0);
  // Scanning starts two pixels past the box edge at 240 to allow for smoothing. The assertion
  // stops at the first dark column instead of reporting hundreds.
  for (int x = 242; x < 800; ++x) ASSERT_EQ(DarkInColumn(page, x, 0, 400), 0) << "x = " << x;
}

TEST_F(TicketFace, TwoPrintsWriteTwoFilesAndLeaveTheFirstAsItWas) {
  REQUIRE_TOOLS();
  TakeFace();
  const std::string first = tf.Print();
  // A bar code that looks like a path stays a part of the file name.
  SetTicket("../9998887");
  const std::string second = tf.Print();
  EXPECT_NE(first, second);
  // Each of the characters ".", "." and "/" becomes "_", so the file stays in the ticket folder.
  // The bar code printed on the ticket still holds the unchanged value, as the last check shows.
  EXPECT_EQ(second.rfind(tickets.Path() + "/___9998887_", 0), 0u) << second;
  EXPECT_EQ(TicketFiles().size(), 2);
  // The first file is decoded after the second print, which shows that its contents were not
  // replaced.
  EXPECT_NE(Decode(first).find("CODE-128:123456789012\n"), std::string::npos);
  EXPECT_NE(Decode(second).find("CODE-128:../9998887\n"), std::string::npos);
}

TEST_F(TicketFace, ElementEditsReachThePrintOnlyAtTheNextUpdateElements) {
  REQUIRE_TOOLS();
  TakeFace();
  element_ds->First();
  element_ds->Edit();
  element_ds->FieldByName("CAPTION")->SetAsString("儿童票");
  element_ds->Post();
  // The cursor is moved off the first row so that the check after UpdateElements can tell whether
  // the cursor was put back where it stood.
  element_ds->Next();
  const int recno = element_ds->RecNo();
  // The edit is already posted, yet the print uses the copy taken by TakeFace and shows the old
  // caption.
  std::string text = PdfText(tf.Print());
  EXPECT_NE(text.find("成人票"), std::string::npos) << text;
  EXPECT_EQ(text.find("儿童票"), std::string::npos) << text;
  tf.UpdateElements();
  EXPECT_EQ(element_ds->RecNo(), recno);
  text = PdfText(tf.Print());
  EXPECT_NE(text.find("儿童票"), std::string::npos) << text;
  EXPECT_EQ(text.find("成人票"), std::string::npos) << text;
}

TEST_F(TicketFace, AChangedPictureFileIsReadAgain) {
  REQUIRE_TOOLS();
  TakeFace();
  // This first print also puts the decoded picture into the control's cache. The pixel is the
  // centre of the picture, at unit (230, 20).
  EXPECT_TRUE(Red(Render(tf.Print()).pixel(2 * 230, 2 * 20)));
  const std::string logo = pictures.File("logo.png");
  WritePicture(logo, Qt::blue, 20);
  QFile file(QString::fromStdString(logo));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  // The cache compares modification time and size. Both pictures are plain 20 × 20 squares that
  // may well have equal file sizes and be written within one clock tick, so the time is moved a
  // minute ahead to make the change certain to be seen.
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
  file.close();
  const QRgb c = Render(tf.Print()).pixel(2 * 230, 2 * 20);
  EXPECT_TRUE(qBlue(c) > 200 && qRed(c) < 80) << std::hex << c;
}

TEST_F(TicketFace, APictureElementWithoutAPictureNameDrawsNothing) {
  REQUIRE_TOOLS();
  // The three ways to name no picture: nothing after the last "|", only a blank there, and an
  // empty string. In each case Print must succeed, unlike for a name whose file is missing.
  for (const char* extra : {"LOGO|1|", "LOGO|1| ", ""}) {
    SCOPED_TRACE(extra);
    elements[5].extra = extra;
    Load();
    TakeFace();
    const QImage page = Render(tf.Print());
    EXPECT_FALSE(Red(page.pixel(2 * 230, 2 * 20)));
  }
}

TEST_F(TicketFace, BackgroundPictureCoversTheWholeFaceUnderTheElements) {
  REQUIRE_TOOLS();
  WritePicture(pictures.File("back.png"), Qt::red, 10);
  face.back_pic = "back.png";
  // Besides simplifying the page, this removes the perforation at unit 300, which is pixel column
  // 600, one of the points probed below.
  face.sub_quantity = 0;
  elements = {{1, "TSLabel", "", 100, 50, 100, 50, "", 1}};
  Load();
  TakeFace();
  const QImage page = Render(tf.Print());
  // The square source has to be stretched out of its shape to reach the corners: with its aspect
  // kept it would be 200 × 200 on a 400 × 200 face and leave the sides white.
  for (QPoint p : {QPoint(2, 2), QPoint(797, 397), QPoint(600, 150)}) EXPECT_TRUE(Red(page.pixel(p))) << p.x();
  EXPECT_TRUE(Dark(page.pixel(200, 150)) || Dark(page.pixel(199, 150)));  // the frame drawn over it
}

// --- errors ------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::function<void(TicketFace&)> arrange;  // runs after the default face is loaded
  // The order of these values is the order of the calls. Stages before the one named must succeed,
  // the named one must raise, and later ones are not run.
  enum Stage { kUpdateFace, kUpdateElements, kPrint } stage;
  // A function, because some messages contain temporary paths that are known only once the fixture
  // exists.
  std::function<std::string(TicketFace&)> message;
};

// Test listings show the case's name, not its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Joins the loaded fixture with the case parameter. Nothing is read back from a PDF here, so these
// tests run without the external tools.
class TicketFaceErrors : public TicketFace, public testing::WithParamInterface<ErrorCase> {};

TEST_P(TicketFaceErrors, NameTheirCauseAndWriteNothing) {
  const ErrorCase& c = GetParam();
  c.arrange(*this);
  const std::string expected = c.message(*this);
  // Compares the whole message of the expected stage. An exception of another type is not caught
  // here and fails the test. The assertion for earlier stages leaves just this lambda, so the
  // following stages are still tried.
  auto stage = [&](ErrorCase::Stage s, const std::function<void()>& fn) {
    if (s < c.stage) {
      ASSERT_NO_THROW(fn());
    } else if (s == c.stage) {
      try {
        fn();
        ADD_FAILURE() << "no error";
      } catch (const ETicketFaceError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  };
  stage(ErrorCase::kUpdateFace, [&] { tf.UpdateFace(); });
  stage(ErrorCase::kUpdateElements, [&] { tf.UpdateElements(); });
  stage(ErrorCase::kPrint, [&] { tf.Print(); });
  // Checks that a failed print leaves no file behind, not even an unfinished one, and that no path
  // is recorded as printed.
  EXPECT_TRUE(TicketFiles().isEmpty()) << TicketFiles().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(tf.LastTicketFile(), "");
}

// Edits the elements in place and packs them again. It does not take them into the control, since
// the test body calls UpdateFace and UpdateElements itself.
void Reload(TicketFace& t, const std::function<void(std::vector<TTestElement>&)>& edit) {
  edit(t.elements);
  t.Load();
}

// Each case changes one thing in a face that would otherwise print, so the message can be traced
// to that change. The case names become part of the test names and must therefore be unique and
// free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    All, TicketFaceErrors,
    testing::Values(
        ErrorCase{"MissingPrinter",
                  [](TicketFace& fx) {
                    // An empty ticket folder sends Print to the face's printer; with the fixture's
                    // folder set, the printer name would not come into play.
                    fx.tf.SetTicketFolder("");
                    fx.face.print_name = "NO-SUCH-PRN";
                    fx.Load();
                  },
                  ErrorCase::kPrint,
                  [](TicketFace&) { return std::string("打印机 \"NO-SUCH-PRN\" 不存在，票未打印。"); }},
        ErrorCase{"MissingTicketFolder", [](TicketFace& fx) { fx.tf.SetTicketFolder(fx.tickets.File("none")); },
                  ErrorCase::kPrint,
                  [](TicketFace& fx) {
                    return "存放票的文件夹 " + fx.tickets.File("none") + " 不存在或不是文件夹，票未打印。";
                  }},
        ErrorCase{"TicketFolderIsAFile",
                  [](TicketFace& fx) {
                    // The folder named is a file in another folder, so the ticket folder stays empty.
                    fx.tf.SetTicketFolder(fx.pictures.File("logo.png"));
                  },
                  ErrorCase::kPrint,
                  [](TicketFace& fx) {
                    return "存放票的文件夹 " + fx.pictures.File("logo.png") + " 不存在或不是文件夹，票未打印。";
                  }},
        ErrorCase{
            "TicketFolderNotWritable", [](TicketFace& fx) { fx.tf.SetTicketFolder("/sys"); }, ErrorCase::kPrint,
            [](TicketFace&) { return std::string("无法在文件夹 /sys 中建立票文件（Permission denied），票未打印。"); }},
        ErrorCase{"MissingPicture", [](TicketFace& fx) { Reload(fx, [](auto& e) { e[5].extra = "LOGO|1|gone.png"; }); },
                  ErrorCase::kPrint,
                  [](TicketFace& fx) { return "找不到图片文件 " + fx.pictures.File("gone.png") + "。票未打印。"; }},
        ErrorCase{"MissingBackground",
                  [](TicketFace& fx) {
                    fx.face.back_pic = "back.jpg";
                    fx.Load();
                  },
                  ErrorCase::kPrint,
                  [](TicketFace& fx) { return "找不到图片文件 " + fx.pictures.File("back.jpg") + "。票未打印。"; }},
        ErrorCase{"UnreadablePicture",
                  [](TicketFace& fx) {
                    // The file exists but holds no image, which separates the "cannot be read"
                    // message from the "not found" one. The text in brackets is the image reader's
                    // own reason.
                    QFile f(QString::fromStdString(fx.pictures.File("bad.png")));
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write("not a picture");
                    f.close();
                    Reload(fx, [](auto& e) { e[5].extra = "bad.png"; });
                  },
                  ErrorCase::kPrint,
                  [](TicketFace& fx) {
                    return "无法读取图片文件 " + fx.pictures.File("bad.png") +
                           "（Unsupported image format）。票未打印。";
                  }},
        ErrorCase{"PictureNameOutsideTheFolder",
                  [](TicketFace& fx) { Reload(fx, [](auto& e) { e[5].extra = "LOGO|../logo.png"; }); },
                  ErrorCase::kPrint,
                  [](TicketFace&) {
                    return std::string("图片名 \"../logo.png\" 无效：只能是图片文件夹中的文件名。票未打印。");
                  }},
        ErrorCase{"NoPicturesFolder", [](TicketFace& fx) { fx.tf.SetPicturesFolder(""); }, ErrorCase::kPrint,
                  [](TicketFace&) { return std::string("没有设置图片文件夹，无法读取图片 \"logo.png\"。票未打印。"); }},
        ErrorCase{"UnknownElementType",
                  [](TicketFace& fx) {
                    // The type is checked when the elements are taken, so this case fails at
                    // UpdateElements and never reaches Print.
                    Reload(fx, [](auto& e) { e.push_back({9, "TSCircle", "", 0, 0, 10, 10, ""}); });
                  },
                  ErrorCase::kUpdateElements,
                  [](TicketFace&) { return std::string("票面元素 9 的类型 \"TSCircle\" 未知。"); }},
        ErrorCase{"UnknownField", [](TicketFace& fx) { Reload(fx, [](auto& e) { e[2].caption = "PRICE"; }); },
                  ErrorCase::kPrint,
                  [](TicketFace&) {
                    // Index 2 is element 3, the number quoted here. Field names are resolved at
                    // printing time, so both update calls accept the wrong name.
                    return std::string("票面元素 3 所用的字段 \"PRICE\" 不在票数据集 cdsTicket 中，票未打印。");
                  }},
        ErrorCase{"UnknownCodeField", [](TicketFace& fx) { Reload(fx, [](auto& e) { e[6].caption = "QR"; }); },
                  ErrorCase::kPrint,
                  [](TicketFace&) {
                    return std::string("票面元素 7 所用的字段 \"QR\" 不在票数据集 cdsTicket 中，票未打印。");
                  }},
        ErrorCase{"BarCodeOfTextCode128CannotHold", [](TicketFace& fx) { fx.SetTicket("票123"); }, ErrorCase::kPrint,
                  [](TicketFace&) {
                    // The character 票 lies outside ISO 8859-1, which is why the value is refused;
                    // the encoder's own text is part of the message compared.
                    return std::string(
                        "票面元素 5 无法把字段 \"BARCODE\" 的值 \"票123\" 编成条形码（Error 204: Invalid character in "
                        "input data (ISO/IEC 8859-1 only)），票未打印。");
                  }},
        ErrorCase{"NoTicketRow", [](TicketFace& fx) { fx.ticket->Close(); }, ErrorCase::kPrint,
                  [](TicketFace&) { return std::string("票数据集 cdsTicket 没有当前票，票未打印。"); }},
        ErrorCase{"NoFaceRow", [](TicketFace& fx) { fx.face_ds->Delete(); }, ErrorCase::kUpdateFace,
                  [](TicketFace&) { return std::string("票面数据集 cdsFace 没有当前票面，无法取得票面。"); }},
        ErrorCase{"FaceOfNoSize",
                  [](TicketFace& fx) {
                    // The width keeps its default, so the message reads 400×0.
                    fx.face.height = 0;
                    fx.Load();
                  },
                  ErrorCase::kUpdateFace,
                  [](TicketFace&) { return std::string("票面（演出 P0000001，票种 1）的尺寸 400×0 无效。"); }}),
    [](const testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST_F(TicketFace, PrintsNothingBeforeAFaceAndItsElementsAreTaken) {
  try {
    tf.Print();
    ADD_FAILURE() << "printed without a face";
  } catch (const ETicketFaceError& e) {
    EXPECT_STREQ(e.what(), "票面控件还没有取得票面，票未打印。");
  }
  // The face alone is not enough: the next Print gets one step further and complains of the
  // elements instead.
  tf.UpdateFace();
  try {
    tf.Print();
    ADD_FAILURE() << "printed without elements";
  } catch (const ETicketFaceError& e) {
    EXPECT_STREQ(e.what(), "票面（演出 P0000001，票种 1）还没有取得票面元素，票未打印。");
  }
  // A failed UpdateFace keeps nothing of the face taken before.
  tf.UpdateElements();
  // With the data set closed there is no current row, so the update fails. The face and elements
  // were complete just before, which makes the width of 0 and the refused Print proof that they
  // were dropped.
  face_ds->Close();
  EXPECT_THROW(tf.UpdateFace(), ETicketFaceError);
  EXPECT_EQ(tf.FaceWidth(), 0);
  EXPECT_THROW(tf.Print(), ETicketFaceError);
  EXPECT_TRUE(TicketFiles().isEmpty());
}

TEST_F(TicketFace, PaintsTheFaceWhenShownEvenWithoutATicket) {
  TakeFace();
  // Closing the data set takes away the ticket row. Print would raise here, whereas painting
  // leaves the missing values blank.
  ticket->Close();
  for (bool design : {false, true}) {
    tf.SetInDesign(design);
    tf.resize(tf.sizeHint());
    // grab runs the paint event into a pixmap, so the widget need not be visible; the resize
    // before it gives the face its preferred room.
    const QImage shot = tf.grab().toImage();
    int dark = 0;
    for (int x = 0; x < shot.width(); ++x)
      for (int y = 0; y < shot.height(); ++y) dark += Dark(shot.pixel(x, y)) ? 1 : 0;
    // Some ink is enough in both modes: the fixed label, the frame and the perforation do not
    // depend on a ticket.
    EXPECT_GT(dark, 0) << design;
  }
}

}  // namespace
