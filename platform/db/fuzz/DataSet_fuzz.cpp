// Loads arbitrary bytes into a client data set and works it: the first byte
// gives the length of a filter text taken from the bytes that follow, the
// rest is the packet. Refusals are our exception types; anything else (a
// crash, a sanitizer report, a foreign exception) is a finding. A binary
// packet loads straight into the rows: it must load exactly as its decoded
// model does (refused alike, or written back alike). A packet that loads
// must write and load again with the same rows in view.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"

namespace {
[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t flen = std::min<size_t>(data[0], size - 1);
  std::string filter(reinterpret_cast<const char*>(data + 1), flen);
  std::string_view packet(reinterpret_cast<const char*>(data + 1 + flen), size - 1 - flen);
  TClientDataSet ds;
  std::string refused;
  try {
    ds.SetDataBytes(packet);
  } catch (const Exception& e) {
    refused = e.what();
  }
  if (!packet.empty()) {
    TClientDataSet model;
    std::string model_refused;
    try {
      model.SetDataPacket(DecodeDataPacket(packet));
    } catch (const Exception& e) {
      model_refused = e.what();
    }
    if (refused.empty() != model_refused.empty()) Finding("the packet loads other than its model");
    if (refused.empty() && ds.Active() != model.Active()) Finding("the packet opens other than its model");
    if (refused.empty() && ds.Active()) {
      std::string a, b;
      try {
        a = ds.DataBytes();
      } catch (const Exception& e) {
        a = std::string("refused: ") + e.what();
      }
      try {
        b = model.DataBytes();
      } catch (const Exception& e) {
        b = std::string("refused: ") + e.what();
      }
      if (a != b) Finding("the packet's rows write back other than its model's");
    }
  }
  if (!refused.empty() || !ds.Active()) return 0;
  try {
    if (ds.FieldCount() > 0) {
      std::string index = ds.Fields()[0]->FieldName();
      if (ds.FieldCount() > 1) index += ";" + ds.Fields()[1]->FieldName();
      ds.SetIndexFieldNames(index);
    }
  } catch (const Exception&) {
  }
  try {
    ds.SetFilter(filter);
    ds.SetFiltered(true);
  } catch (const Exception&) {
  }
  try {
    for (ds.First(); !ds.Eof(); ds.Next())
      for (int i = 0; i < ds.FieldCount(); ++i) (void)ds.Fields()[i]->DisplayText();
  } catch (const Exception&) {
  }
  ds.SetFiltered(false);
  std::string bytes;
  try {
    bytes = ds.DataBytes();
  } catch (const Exception&) {
    return 0;  // a value the writer cannot hold (refused, not lost silently)
  }
  TClientDataSet again;
  try {
    again.SetDataBytes(bytes);
  } catch (const Exception&) {
    std::abort();  // what we wrote must read back
  }
  if (again.RecordCount() != ds.RecordCount()) std::abort();
  return 0;
}
