// Reads arbitrary bytes as a run of variants. Each read either fails with
// one of the buffer's own exceptions or yields a variant whose written form
// reads back into the same written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ORB/kxORBCore.h"

namespace {

std::string Written(const Variant& v) {
  TkxDataBuffer b;
  b.WriteVariant(v);
  return std::string(b.Stream().View());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TkxDataBuffer in;
  in.WriteRaw(data, size);
  in.Stream().SetPosition(0);
  for (int i = 0; i < 8 && in.Stream().Position() < in.Stream().Size(); ++i) {
    Variant v;
    Variant ole;
    const size_t at = in.Stream().Position();
    try {
      in.ReadVariant(v);
    } catch (const Exception&) {
      return 0;  // a format or read error; v must still be safe to release
    }
    in.Stream().SetPosition(at);
    in.ReadOleVariant(ole);  // the same bytes read the OLE way cannot fail now

    std::string once;
    try {
      once = Written(v);
    } catch (const Exception&) {
      std::abort();  // whatever was read can be written
    }
    TkxDataBuffer again;
    again.WriteRaw(once.data(), once.size());
    again.Stream().SetPosition(0);
    Variant back;
    again.ReadVariant(back);
    if (again.Stream().Position() != again.Stream().Size()) std::abort();
    if (Written(back) != once) std::abort();
  }
  return 0;
}
