// The performance chooser's answer to a search: 10,000 performances over
// 1,000 places and 100 product classes, from the reply's packet to the grid
// ready to paint (cdsProduct with its two lookup fields, the calculated
// weekday and the group filter, the grid's model told), against the same
// packet loaded into a plain client data set in the same run; and the
// chooser's load with the brief lists closed, which leaves the lookups out.
// The packets are built here; no server takes part.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>

#include "client/VKTClientDataSet.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "platform/forms/DBCtrls.h"
#include "platform/rtl/DateUtils.h"
#include "reprint/uCDReGroundSearch.h"
#include "reprint/uUIReGroundSearch.h"

namespace {

constexpr int kProducts = 10000;
constexpr int kPlaces = 1000;
constexpr int kClasses = 100;
const char kGroup[] = "G0001";

std::string Code(const char* prefix, int number, int width) {
  std::string digits = std::to_string(number);
  std::string s(prefix);
  s.append(static_cast<size_t>(width) - digits.size(), '0');
  s += digits;
  return s;
}

Variant Bytes(const std::string& packet) { return Variant::FromBytes(packet.data(), packet.size()); }

const Variant& PlacePacket() {
  static const Variant packet = [] {
    TDataPacketBuilder b;
    const int code = b.AddString("PLACECODE", 8), cname = b.AddString("CNAME", 64), ename = b.AddString("ENAME", 64),
              city = b.AddString("CITYCODE", 8);
    for (int i = 0; i < kPlaces; ++i) {
      b.AppendRow();
      b.SetString(code, Code("T", i, 4));
      b.SetString(cname, "剧场" + std::to_string(i));
      b.SetString(ename, "Theatre " + std::to_string(i));
      b.SetString(city, Code("C", i % 30, 2));
    }
    return Bytes(b.Encode());
  }();
  return packet;
}

const Variant& ClassPacket() {
  static const Variant packet = [] {
    TDataPacketBuilder b;
    const int code = b.AddString("PRODUCTCLASSCODE", 8), cname = b.AddString("CNAME", 64),
              ename = b.AddString("ENAME", 64);
    for (int i = 0; i < kClasses; ++i) {
      b.AppendRow();
      b.SetString(code, Code("K", i, 3));
      b.SetString(cname, "类别" + std::to_string(i));
      b.SetString(ename, "Class " + std::to_string(i));
    }
    return Bytes(b.Encode());
  }();
  return packet;
}

// Every fifth performance is sold only by its creating group, and one in
// three of the others is pointed to the login group, so the filter hides
// some rows with the flag "1".
const Variant& ProductPacket() {
  static const Variant packet = [] {
    TDataPacketBuilder b;
    const int code = b.AddString("PRODUCTCODE", 8), place = b.AddString("PLACECODE", 5),
              happen = b.AddSQLTimeStamp("HAPPENTIME"), cname = b.AddString("CNAME", 128),
              ename = b.AddString("ENAME", 128), regie = b.AddString("ISREGIE", 1),
              place_group = b.AddString("PLACEGROUP", 5), create = b.AddString("CREATEGROUP", 5),
              cls = b.AddString("PRODUCTCLASSCODE", 8), curl = b.AddString("CHINESEURL", 256),
              eurl = b.AddString("ENGLISHURL", 256), intro = b.AddString("PRODUCTINTRO", 1024),
              regtype = b.AddString("USERREGTYPE", 20), pointed = b.AddString("POINTEDENTREPRENEUR", 5),
              owner = b.AddString("PRODUCTOWNERGROUP", 5);
    for (int i = 0; i < kProducts; ++i) {
      b.AppendRow();
      const std::string product = Code("P", i, 7);
      b.SetString(code, product);
      b.SetString(place, Code("T", (i * 7919) % kPlaces, 4));
      TSQLTimeStamp ts;
      ts.Year = 2026;
      ts.Month = static_cast<uint16_t>(1 + i % 12);
      ts.Day = static_cast<uint16_t>(1 + i % 28);
      ts.Hour = static_cast<uint16_t>(10 + i % 10);
      ts.Minute = 30;
      b.SetSQLTimeStamp(happen, ts);
      b.SetString(cname, "演出" + std::to_string(i));
      b.SetString(ename, "Performance " + std::to_string(i));
      b.SetString(regie, i % 5 == 0 ? "Y" : "N");
      const std::string creator = i % 2 == 0 ? kGroup : Code("G", i % 50, 4);
      b.SetString(place_group, creator);
      b.SetString(create, creator);
      b.SetString(cls, Code("K", (i * 31) % kClasses, 3));
      b.SetString(curl, "https://tickets.example/zh/" + product);
      b.SetString(eurl, "https://tickets.example/en/" + product);
      b.SetString(intro, "演出时长约两小时，请提前三十分钟入场。");
      b.SetString(regtype, "N");
      b.SetString(pointed, i % 3 == 0 ? kGroup : "");
      b.SetString(owner, creator);
    }
    return Bytes(b.Encode());
  }();
  return packet;
}

// The chooser form with its brief lists loaded, as a search finds it.
struct Chooser {
  Chooser() : form(nullptr) {
    module = uCDReGroundSearch::CDReGroundSearch;
    module->cdsPlaceBrief->SetData(PlacePacket());
    module->cdsProductClassBrief->SetData(ClassPacket());
  }
  uUIReGroundSearch::TUIReGroundSearch form;
  uCDReGroundSearch::TCDReGroundSearch* module;
};

void BM_PlainLoad(benchmark::State& state) {
  const Variant& packet = ProductPacket();
  TClientDataSet plain;
  for (auto _ : state) {
    state.PauseTiming();
    plain.Close();
    state.ResumeTiming();
    plain.SetData(packet);
    benchmark::DoNotOptimize(plain.RecordCount());
  }
  state.counters["rows"] = plain.RecordCount();
}
BENCHMARK(BM_PlainLoad)->Unit(benchmark::kMillisecond);

void ChooserLoad(benchmark::State& state, bool brief_lists) {
  const Variant& packet = ProductPacket();
  Chooser chooser;
  if (!brief_lists) {
    chooser.module->cdsPlaceBrief->Close();
    chooser.module->cdsProductClassBrief->Close();
  }
  TDBGridModel* model = chooser.form.dgrd_Product->Model();
  for (auto _ : state) {
    state.PauseTiming();
    chooser.module->cdsProduct->Close();
    state.ResumeTiming();
    chooser.module->LoadProducts(packet, "1", kGroup);
    benchmark::DoNotOptimize(model->rowCount());
  }
  state.counters["rows_shown"] = model->rowCount();
  if (brief_lists && chooser.module->cdsProductPLACENAME->AsString().empty())
    state.SkipWithError("the place lookup found nothing");
}

void BM_ChooserLoad(benchmark::State& state) { ChooserLoad(state, true); }
BENCHMARK(BM_ChooserLoad)->Unit(benchmark::kMillisecond);

void BM_ChooserLoadWithoutBriefLists(benchmark::State& state) { ChooserLoad(state, false); }
BENCHMARK(BM_ChooserLoadWithoutBriefLists)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
