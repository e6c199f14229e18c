// The environment block that follows the version and kind of every request,
// connection announcement and normal reply: seven strings and an int32.
//
// The strings are opaque bytes as far as the broker is concerned: they
// travel unconverted (WriteRawString / ReadRawString), so whatever the
// server sent goes back byte for byte. ConnectionId and ClientAddress are
// ASCII.
#pragma once

#include <cstdint>
#include <string>

class TkxDataBuffer;

struct TkxEnvironmentInfo {
  // The eight fields that travel, in wire order.
  std::string ConnectionId;  // 32 upper-case hex digits, new for each connection
  std::string Str2;
  std::string Str3;
  std::string Str4;
  std::string Str5;
  std::string ClientAddress;  // this end's IP address, dotted decimal
  std::string Str7;
  int32_t Value = 0;  // 999 after Reset

  // Local fields that never travel.
  std::string Local1;
  std::string Local2;
  int32_t LocalInt1 = 0;
  int32_t LocalInt2 = 0;
  std::string Local3;
  std::string Local4;
  std::string Local5;  // "O" after Reset
  uint8_t Reserved[12] = {};
};

class TkxORBEnvironment {
 public:
  TkxORBEnvironment() = default;  // everything empty or 0; call Reset

  TkxEnvironmentInfo& Info() noexcept { return info_; }
  const TkxEnvironmentInfo& Info() const noexcept { return info_; }

  // Block strings empty, block integer 999, local strings empty except
  // Local5 = "O", local integers 0; Reserved untouched.
  void Reset();
  // ConnectionId := a new random GUID as 32 upper-case hex digits.
  void NewConnectionId();
  // Appends the block to `buffer`.
  void WriteTo(TkxDataBuffer& buffer) const;
  // Reads a block, storing each field as soon as it has been read; a short
  // body raises EReadError with the earlier fields already replaced.
  void ReadFrom(TkxDataBuffer& buffer);

 private:
  TkxEnvironmentInfo info_;
};
