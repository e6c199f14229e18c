// Parses arbitrary bytes as a context text. A text is either refused with
// the context failure (its message repeating the text) or accepted, and
// then its written form reads back into the same written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/VKTContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TVKTContext c;
  try {
    c.SetAsString(text);
  } catch (const Exception& e) {
    if (e.Message() != TVKTContext::ContextErrorText(text)) std::abort();
    return 0;
  }
  const std::string written = c.AsString();
  TVKTContext d;
  try {
    d.SetAsString(written);
  } catch (const Exception&) {
    std::abort();
  }
  if (d.AsString() != written || d.InShellForm() != c.InShellForm()) std::abort();
  return 0;
}
