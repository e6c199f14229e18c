// How the values of each field lie in a record, and BCD cells (internal to
// platform/db). A layout is made once per packet, for reading and writing
// alike, from the field descriptors; see DataPacket.h for the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataPacket.h"

namespace datapacket_detail {

struct TRecordLayout;

// One field of a record: its descriptor and what its values need.
struct TFieldCodec {
  const TDataPacketField* field = nullptr;
  uint16_t base = 0;                     // base type (dpt*)
  uint16_t size = 0;                     // the descriptor's size
  bool varying = false;                  // a length prefix of `size` bytes leads each value
  bool memo = false;                     // a blob of wire code page text
  bool wideMemo = false;                 // a blob of UTF-16 text
  uint16_t bcdCell = 0;                  // bytes of a BCD cell
  const TRecordLayout* child = nullptr;  // a nested field's records
};

// The records of one data set.
struct TRecordLayout {
  std::vector<TFieldCodec> fields;
  size_t statusBytes = 0;  // ceil(2F/8) field status bytes
  std::vector<std::unique_ptr<TRecordLayout>> children;
  bool hasNested = false;
};

// Checks that values of `f` can be read and written: raises EDataPacketError
// naming the field, at byte `offset` of the packet, or (offset < 0) as a
// writing failure.
void CheckFieldType(const TDataPacketField& f, int64_t offset);
bool IsPrefixSize(uint16_t s);  // a length prefix of 1, 2 or 4 bytes

// The layout of `fields` (which must outlive it); `bcdCellSize` 0 takes
// every BCD cell as its field's size, else as that many bytes.
std::unique_ptr<TRecordLayout> BuildLayout(const std::vector<TDataPacketField>& fields, uint8_t bcdCellSize);
// Whether some BCD field, at any depth, declares a size other than 18 (so
// that its cells may be read either way).
bool HasBcdOfOtherSize(const std::vector<TDataPacketField>& fields);

// --- BCD cells (see DataPacket.h). A value read keeps the cell's first two
// bytes in Int with this mark, so that it is written back the same.
inline constexpr int64_t kBcdFromPacket = 0x10000;

// Reads the cell of `cellSize` bytes into v (dvkBCD). Raises EDataPacketError
// at `offset` naming field `name` for a cell that is no BCD value.
void DecodeBcd(const unsigned char* cell, size_t cellSize, TDataPacketValue& v, size_t offset, const std::string& name);
// Writes v (a BCD, integer or float value) into the cell of c (c.bcdCell
// bytes). Raises EDataPacketError naming the field when it does not fit.
void EncodeBcd(const TDataPacketValue& v, const TFieldCodec& c, char* cell);
// The normalised text of a decimal ([-]digits[.digits]); false if malformed.
bool NormaliseDecimal(std::string_view decimal, std::string& text);
// The double nearest to a decimal text as the codec writes it.
double DecimalToDouble(std::string_view decimal);

}  // namespace datapacket_detail
