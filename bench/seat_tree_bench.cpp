// The seat list of an order of 5,000 seats, from the server's reply to the
// tree ready to paint: the packet loaded into the main module's
// cdsOrderSeats (persistent fields, calculated section, floor, row and state
// texts, the price-level filter, the order-code index) and the tree filled
// from it (InitVST_Perform: one seat record per node, check boxes, one model
// reset). The floor, measured in the same loop, is the same packet loaded
// into a plain TClientDataSet (dynamic fields, nothing calculated, no filter
// or index). Counters: floor_ms, ratio (seat list / floor; the goal is at
// most 2) and, for the list only, load_ms and tree_ms. BM_SeatTreePainted
// adds the first paint of the tree's visible lines (grab) for reference.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <string>

#include "client/VKTClientDataSet.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "platform/forms/VirtualTrees.h"
#include "reprint/uCDReGroundOrderSearch.h"
#include "reprint/uCDReprintTicket.h"
#include "reprint/uUIReGroundOrderSearch.h"
#include "reprint/uUIReprintTicket.h"

namespace {

constexpr int kSeats = 5000;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The reply to the seat statement for one order, with the column types the
// server gives the statement's columns; one seat in a hundred has no price level.
const std::string& SeatPacket() {
  static const std::string bytes = [] {
    TDataPacketBuilder b;
    const int selected = b.AddString("selected", 1);
    const int node = b.AddFixedString("NODECODE", 2);
    const int seat = b.AddInteger("SEATCODE");
    const int floor = b.AddSmallInt("FLOORNO");
    const int row = b.AddSmallInt("ROWNO");
    const int no = b.AddSmallInt("SEATNO");
    const int level = b.AddFixedString("PRICELEVEL", 1);
    const int order = b.AddString("ORDERCODE", 16);
    const int status = b.AddFixedString("STATUS", 1);
    const int addition = b.AddFixedString("ISADDITION", 1);
    const int ticket = b.AddString("TICKETCODE", 8);
    const int barcode = b.AddString("BARCODE", 24);
    const int price = b.AddFloat("Price");
    const int discount = b.AddSmallInt("Discount");
    const int total = b.AddFloat("TOTALPRICE");
    const int amount = b.AddInteger("SeatAmount");
    const int reprint = b.AddString("ISREPRINT", 20);
    static const char* const kLevels[] = {"A", "B", "C", "D"};
    static const double kPrices[] = {880, 580, 380, 180};
    static const char* const kReprint[] = {"", "", "申请", "允许", "完成", ""};
    for (int i = 0; i < kSeats; ++i) {
      b.AppendRow();
      b.SetString(selected, "0");
      b.SetString(node, "01");
      b.SetInteger(seat, 100000 + i);
      b.SetInteger(floor, 1 + i / 2000);
      b.SetInteger(row, 1 + (i / 50) % 40);
      b.SetInteger(no, 1 + i % 50);
      const int l = (i / 1250) % 4;
      b.SetString(level, i % 100 == 99 ? "" : kLevels[l]);
      b.SetString(order, "OD000900");
      b.SetString(status, i % 7 == 0 ? "A" : "O");
      b.SetString(addition, "N");
      if (i % 7 != 0) {
        b.SetString(ticket, std::to_string(10000000 + i));
        b.SetString(barcode, "01" + std::to_string(1000000000LL + i));
      }
      b.SetFloat(price, kPrices[l]);
      b.SetInteger(discount, 100);
      b.SetFloat(total, kPrices[l] * 1250);
      b.SetInteger(amount, 1250);
      if (*kReprint[i % 6]) b.SetString(reprint, kReprint[i % 6]);
    }
    return EncodeDataPacket(b.TakePacket());
  }();
  return bytes;
}

// The main form as the shell makes it, with the order chooser's section
// (whose name every seat shows), made once.
struct TForms {
  uUIReprintTicket::TUIReprintTicket* form = nullptr;
  TForms() {
    form = new uUIReprintTicket::TUIReprintTicket();
    uUIReprintTicket::UIReprintTicket = form;
    auto* m = uCDReprintTicket::CDReprintTicket;
    uUIReGroundOrderSearch::UIReGroundOrderSearch = new uUIReGroundOrderSearch::TUIReGroundOrderSearch(m);
    TDataSet* section = uCDReGroundOrderSearch::CDReGroundOrderSearch->cdsSection;
    uCDReGroundOrderSearch::CDReGroundOrderSearch->cdsSection->CreateDataSet();
    section->Append();
    section->FieldByName("SECTIONCODE")->SetAsString("S001A");
    section->FieldByName("CNAME")->SetAsString("池座");
    section->Post();
  }
};

TForms& Forms() {
  static TForms forms;
  return forms;
}

// Loads the reply into the seat list and fills the tree; answers the two times.
void LoadSeatList(double& load_ms, double& tree_ms) {
  auto* m = uCDReprintTicket::CDReprintTicket;
  const auto t0 = std::chrono::steady_clock::now();
  m->cdsOrderSeats->SetDataBytes(SeatPacket());
  const auto t1 = std::chrono::steady_clock::now();
  m->InitVST_Perform(Forms().form->vstOrder, m->cdsOrderSeats, TCheckType::ctCheckBox);
  const auto t2 = std::chrono::steady_clock::now();
  load_ms += Ms(t1 - t0);
  tree_ms += Ms(t2 - t1);
}

void BM_SeatTreeAgainstPlainLoad(benchmark::State& state) {
  Forms();
  TClientDataSet plain;
  double floor_ms = 0, load_ms = 0, tree_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    plain.SetDataBytes(SeatPacket());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plain.RecordCount());
    floor_ms += Ms(t1 - t0);
    double load = 0, tree = 0;
    LoadSeatList(load, tree);
    load_ms += load;
    tree_ms += tree;
    state.SetIterationTime((load + tree) / 1000);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_ms / n;
  state.counters["load_ms"] = load_ms / n;
  state.counters["tree_ms"] = tree_ms / n;
  state.counters["ratio"] = floor_ms > 0 ? (load_ms + tree_ms) / floor_ms : 0;
  state.counters["nodes"] = Forms().form->vstOrder->RootNodeCount();
}
BENCHMARK(BM_SeatTreeAgainstPlainLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_SeatTreePainted(benchmark::State& state) {
  TVirtualStringTree* tree = Forms().form->vstOrder;
  tree->resize(1000, 600);
  for (auto _ : state) {
    double load = 0, fill = 0;
    LoadSeatList(load, fill);
    benchmark::DoNotOptimize(tree->grab());
  }
}
BENCHMARK(BM_SeatTreePainted)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The form frees its module, which frees the order chooser.
  delete Forms().form;
  uUIReprintTicket::UIReprintTicket = nullptr;
  return 0;
}
