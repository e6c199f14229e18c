// Loads arbitrary bytes into a client data set and works it: the first byte
// gives the length of a filter text taken from the bytes that follow, the
// rest is the packet. Refusals are our exception types; anything else (a
// crash, a sanitizer report, a foreign exception) is a finding. A packet
// that loads must write and load again with the same rows in view.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t flen = std::min<size_t>(data[0], size - 1);
  std::string filter(reinterpret_cast<const char*>(data + 1), flen);
  std::string_view packet(reinterpret_cast<const char*>(data + 1 + flen), size - 1 - flen);
  TClientDataSet ds;
  try {
    ds.SetDataBytes(packet);
  } catch (const Exception&) {
    return 0;
  }
  if (!ds.Active()) return 0;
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
