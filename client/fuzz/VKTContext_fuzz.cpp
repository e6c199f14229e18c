// Parses arbitrary bytes as a context text. What parses must write a text
// that parses again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/VKTContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TVKTContext a;
  try {
    a.SetAsString(text);
  } catch (const Exception&) {
    return 0;
  }
  const std::string once = a.AsString();
  TVKTContext b;
  b.SetAsString(once);  // must not raise
  if (b.AsString() != once) std::abort();
  return 0;
}
