// Reads arbitrary bytes as variants, plain and OLE-converted, and writes
// back what was read: a value that reads must also write and read again.
// (Values need not compare equal: a scalar OLE string is cut at its first
// zero unit when written, and NaNs never compare equal.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ORB/kxORBCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int ole = 0; ole < 2; ++ole) {
    TkxDataBuffer in;
    in.WriteRaw(data, size);
    in.Stream().SetPosition(0);
    Variant v;
    try {
      if (ole)
        in.ReadOleVariant(v);
      else
        in.ReadVariant(v);
    } catch (const Exception&) {
      continue;
    }
    TkxDataBuffer out;
    out.WriteVariant(v);
    out.Stream().SetPosition(0);
    Variant again;
    out.ReadVariant(again);
    if (again.VarType() != v.VarType()) std::abort();
  }
  return 0;
}
