// Decodes arbitrary bytes as a data packet (binary or XML); what decodes
// must encode, decode again and give the same model.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/db/DataPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    DataPacketSelfCheck(data, size);
  } catch (const EDataPacketError& e) {
    // The self check raises only when a decoded packet fails to survive a
    // write and a read: that is a fault, not a refusal.
    if (std::string(e.what()).find("self check") != std::string::npos) {
      std::fprintf(stderr, "%s\n", e.what());
      std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
