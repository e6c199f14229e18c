// The ticket-face control's work per printed ticket: the face rebuilt from
// its data sets (UpdateFace + UpdateElements) and one ticket printed into a
// new PDF file, for a demo-like face of 15 elements (labels, ticket fields,
// a picture, a Code 128 bar code, a QR code). The floor, measured in the same
// loop, is the same ticket drawn by QPainter into a QImage of the face's
// size at 300 dpi. Counters: floor_ms (the floor per ticket) and ratio
// (print / floor); the goal for the print is under 50 ms per ticket.
// Argument: 0 without, 1 with a background picture of the face.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <vector>

#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "shell/VKTDomainCLX.h"
#include "testing/TicketFacePacket.h"

namespace {

// Face coordinates are hundredths of an inch, so pixels are units * kFloorDpi / 100: a face 450
// wide becomes 1350 pixels.
constexpr int kFloorDpi = 300;

// 4.5 × 2.2 in with a 1.2 in stub at the right; the face's own font.
std::vector<TTestElement> Elements() {
  const char* const font = "Noto Sans CJK SC";
  struct Row {
    const char* type;
    const char* caption;
    int left, top, width, height, font_height, border;
    const char* extra;
  };
  // For fields, the bar code and the QR code the caption is a field name, which Ticket below has
  // to define. The stub starts at 450 - 120 = 330, so the elements at 345 lie on it.
  const Row rows[] = {
      {"TSLabel", "北京国家大剧院", 20, 8, 260, 26, 14, 0, ""},
      {"TSLabel", "演出时间", 20, 40, 70, 18, 8, 0, ""},
      {"TSField", "HAPPENTIME", 95, 40, 185, 18, 8, 0, ""},
      {"TSLabel", "座位", 20, 60, 70, 18, 8, 0, ""},
      {"TSField", "FULLSEATNAME", 95, 60, 185, 18, 8, 0, ""},
      {"TSLabel", "票价", 20, 80, 70, 18, 8, 0, ""},
      {"TSField", "PARVALUE", 95, 80, 80, 18, 8, 1, ""},
      {"TSField", "DAYOFWEEK", 180, 80, 100, 18, 8, 0, ""},
      {"TSLabel", "序列号", 20, 100, 70, 18, 8, 0, ""},
      {"TSField", "TICKETSERIAL", 95, 100, 80, 18, 8, 0, ""},
      {"TSImage", "", 200, 100, 80, 40, 0, 0, "LOGO|1|logo.png"},
      {"TSBar128", "BARCODE", 20, 145, 270, 65, 0, 0, ""},
      {"TSQRCode", "QRCODE", 345, 20, 90, 90, 0, 0, ""},
      {"TSField", "SEATNAME", 345, 120, 90, 20, 9, 0, ""},
      {"TSField", "ORDERNO", 345, 145, 90, 20, 9, 0, ""},
  };
  std::vector<TTestElement> elements;
  int no = 0;
  for (const Row& r : rows) {
    ++no;
    // The values go in by position. Border comes before font height here, the reverse of Row, and
    // both are ints, so the compiler would not notice a swap.
    elements.push_back(
        {no, r.type, r.caption, r.left, r.top, r.width, r.height, r.extra, r.border, r.font_height, no == 1, font});
  }
  return elements;
}

// The elements travel inside the face's packet; Ticket takes them out again through the field
// qryElement.
std::string FacePacket(bool background) {
  TTestFace face;
  face.width = 450;
  face.height = 220;
  face.sub_width = 120;
  face.back_pic = background ? "back.jpg" : "";
  return TicketFacePacket(face, Elements());
}

// A picture with some detail, so that it does not compress to nothing.
void WritePicture(const QString& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // The remainders keep each channel within a byte: red ends at 200 + 55 = 255, green at 180 + 69
  // = 249.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(200 + (x * 7 + y) % 56, 180 + (x ^ y) % 70, 230));
  // QImage takes the format from the file suffix, so the logo becomes a PNG and the background a
  // JPEG.
  image.save(path);
}

struct Ticket {
  // Stays the first member: the initialisers below pass its address, and members are destroyed in
  // reverse, so the data sources go before it.
  TComponent owner;
  TClientDataSet* face = new TClientDataSet(&owner);
  TClientDataSet* element = new TClientDataSet(&owner);
  TClientDataSet* ticket = new TClientDataSet(&owner);
  TDataSource ds_face, ds_element, ds_ticket;

  explicit Ticket(bool background) {
    face->SetDataBytes(FacePacket(background));
    // Needs the face packet loaded by the line above, since the element rows are nested in the
    // face's record.
    element->SetDataSetField(dynamic_cast<TDataSetField*>(face->FieldByName("qryElement")));
    // Returns the field so that a display format or kind can be chained. A size of 0 leaves the
    // field's own size alone.
    auto add = [&](TField* f, const char* name, int size = 0) {
      f->SetFieldName(name);
      if (size) f->SetSize(size);
      f->SetDataSet(ticket);
      return f;
    };
    add(new TStringField(&owner), "NODECODE", 2);
    add(new TStringField(&owner), "BARCODE", 24);
    add(new TFloatField(&owner), "PARVALUE");
    add(new TStringField(&owner), "SEATNAME", 16);
    add(new TSQLTimeStampField(&owner), "HAPPENTIME");
    add(new TStringField(&owner), "ORDERNO", 8);
    add(new TIntegerField(&owner), "TICKETSERIAL")->SetDisplayFormat("00000");
    add(new TStringField(&owner), "TICKETCODE", 8);
    add(new TStringField(&owner), "FULLSEATNAME", 100)->SetFieldKind(fkCalculated);
    add(new TStringField(&owner), "QRCODE", 100)->SetFieldKind(fkCalculated);
    add(new TStringField(&owner), "DAYOFWEEK", 10)->SetFieldKind(fkCalculated);
    // Fills the three calculated fields, which the Edit block below therefore leaves out. For this
    // ticket QRCODE becomes "A01+123456789012".
    ticket->OnCalcFields = [](TDataSet* d) {
      d->FieldByName("FULLSEATNAME")->SetAsString("一楼 A区 3排 " + d->FieldByName("SEATNAME")->AsString() + "座");
      d->FieldByName("QRCODE")->SetAsString(d->FieldByName("ORDERNO")->AsString() + "+" +
                                            d->FieldByName("BARCODE")->AsString());
      // A fixed text that fits the date given to HAPPENTIME, a Saturday; change the two together.
      d->FieldByName("DAYOFWEEK")->SetAsString("星期六");
    };
    ticket->CreateDataSet();
    ticket->Edit();
    ticket->FieldByName("NODECODE")->SetAsString("01");
    ticket->FieldByName("BARCODE")->SetAsString("123456789012");
    ticket->FieldByName("PARVALUE")->SetAsFloat(380);
    ticket->FieldByName("SEATNAME")->SetAsString("12号");
    // The time is a fraction of a day: 19.5 / 24 = 0.8125, or 19:30.
    ticket->FieldByName("HAPPENTIME")->SetAsDateTime(EncodeDate(2026, 12, 19) + 19.5 / 24);
    ticket->FieldByName("ORDERNO")->SetAsString("A01");
    ticket->FieldByName("TICKETSERIAL")->SetAsInteger(42);
    ticket->FieldByName("TICKETCODE")->SetAsString("T0000042");
    ticket->Post();
    ds_face.SetDataSet(face);
    ds_element.SetDataSet(element);
    ds_ticket.SetDataSet(ticket);
  }
};

// Counting in double keeps parts of a millisecond, which a whole-number count would cut off.
double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_RebuildAndPrintTicketToPdf(benchmark::State& state) {
  const bool background = state.range(0) != 0;
  // Declared before the control, so both folders outlive it; they are deleted with their contents
  // at the end of the run.
  QTemporaryDir pictures, tickets;
  WritePicture(pictures.filePath(QStringLiteral("logo.png")), 160, 80);
  // The face's 450 by 220 at 300 dpi. The file is written for argument 0 too, but that face does
  // not name it.
  WritePicture(pictures.filePath(QStringLiteral("back.jpg")), 1350, 660);
  Ticket data(background);
  TVKTTicketFace tf;
  tf.SetFaceSource(&data.ds_face);
  tf.SetElementSource(&data.ds_element);
  tf.SetDataSource(&data.ds_ticket);
  tf.SetPicturesFolder(pictures.path().toStdString());
  tf.SetTicketFolder(tickets.path().toStdString());
  // Run once ahead of the loop because the floor image is sized from the face's width and height.
  tf.UpdateFace();
  QImage floor(tf.FaceWidth() * kFloorDpi / 100, tf.FaceHeight() * kFloorDpi / 100, QImage::Format_RGB32);

  double print_ms = 0, floor_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    tf.UpdateFace();
    tf.UpdateElements();
    const std::string path = tf.Print();
    const auto t1 = std::chrono::steady_clock::now();
    // A new QImage holds undefined pixels and later rounds hold the last ticket, so clearing it is
    // part of the floor's time.
    floor.fill(Qt::white);
    {
      // The inner block destroys the painter before t2 is read, so the floor includes the end of
      // painting.
      QPainter painter(&floor);
      painter.scale(kFloorDpi / 100.0, kFloorDpi / 100.0);
      // Draws the elements that UpdateElements has just rebuilt, so the floor holds the drawing
      // but not the rebuilding.
      tf.DrawTicket(painter);
    }
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor.constBits());
    // Removed after t2, so neither time includes the deletion and the folder does not fill up over
    // the rounds.
    QFile::remove(QString::fromStdString(path));
    print_ms += Ms(t1 - t0);
    floor_ms += Ms(t2 - t1);
    // The library wants seconds. Only the print is reported; the floor shows up in the counters
    // alone.
    state.SetIterationTime(Ms(t1 - t0) / 1000);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_ms / n;
  // Both sums cover the same rounds, so their quotient equals that of the averages.
  state.counters["ratio"] = floor_ms > 0 ? print_ms / floor_ms : 0;
}
// The minimum of 3 seconds is counted in the reported print time, so a run takes longer by the
// clock.
BENCHMARK(BM_RebuildAndPrintTicketToPdf)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin when constructed. A platform set by
  // the caller is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
