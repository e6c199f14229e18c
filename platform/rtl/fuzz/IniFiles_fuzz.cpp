// Reads arbitrary bytes as a profile file and looks up the node settings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/rtl/IniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process; the process id keeps parallel runs from overwriting each other's
  // input.
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/vkt-ini-fuzz-" +
                                  std::to_string(getpid()) + ".ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  TIniFile ini(path);
  for (const char* key : {"CODE", "OWNER", "SERVER", "PORT", "NAME"}) {
    const std::string v = ini.ReadString("NODE", key, "default");
    // UTF-8 needs at most four bytes per character, hence the factor. The trap turns an overlong
    // value into a crash that the fuzzer reports.
    if (v.size() > TIniFile::kMaxValueChars * 4) __builtin_trap();
  }
  ini.ReadInteger("node", "port", 10000);
  TStringList keys;
  // Listing the section exercises key enumeration besides the single lookups.
  ini.ReadSection("NODE", keys);
  return 0;
}
