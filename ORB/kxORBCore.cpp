#include "ORB/kxORBCore.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "ORB/kxORBCore_internal.h"
#include "platform/net/TcpClient.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/LittleEndian.h"

const char* const kxTextCannotConnect = "无法连接服务器!";
const char* const kxTextBadMagic = "无效的消息格式, 数据可能被篡改!";
const char* const kxTextBadFormat = "无效的数据格式!";
const char* const kxTextWrongVersion = "ORB的版本不对, 应为V3.0!";

namespace {

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE 754 types expected");

// Nesting bound of arrays of variants on reading, so that a hostile body
// cannot exhaust the stack.
constexpr int kMaxVariantDepth = 64;
// Memory that the arrays of one variant may take on reading beyond the body
// bytes that carry them (descriptors, string and variant slots).
constexpr uint64_t kMaxArrayOverhead = 256u << 20;

[[noreturn]] void FormatError() { throw Exception(kxTextBadFormat); }

std::string Wire(std::string_view utf8) { return IsAscii(utf8) ? std::string(utf8) : ToWire(utf8); }
std::string Local(std::string&& wire) { return IsAscii(wire) ? std::move(wire) : FromWire(wire); }

bool IsReferenceType(TVarType t) { return t == varOleStr || t == varVariant || t == varString; }

// Memory of one element slot of a reference type.
uint64_t SlotBytes(TVarType t) {
  return t == varOleStr ? sizeof(std::u16string) : t == varString ? sizeof(std::string) : sizeof(Variant);
}

// The OLE form of a variant read from the wire.
Variant ToOle(Variant&& v) {
  switch (v.VarType()) {
    case varShortInt:
    case varByte:
    case varWord:
      return Variant(static_cast<int32_t>(v.RawInt()));
    case varLongWord:
    case varInt64: {
      const int64_t x = v.RawInt();
      if (x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max())
        return Variant(static_cast<int32_t>(x));
      return Variant(static_cast<double>(x));
    }
    case varString:
      return Variant(Utf8ToUtf16(v.RawString()));
    case varArray | varVariant: {
      TSafeArray* a = v.Array();
      if (a)
        for (size_t i = 0, n = static_cast<size_t>(a->ElementCount()); i < n; ++i)
          a->VariantAt(i) = ToOle(std::move(a->VariantAt(i)));
      return std::move(v);
    }
    default:
      return std::move(v);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TkxDataBuffer

TkxDataBuffer::TkxDataBuffer() : stream_(std::make_unique<TMemoryStream>()) {}
TkxDataBuffer::~TkxDataBuffer() = default;

void TkxDataBuffer::WriteRaw(const void* buffer, size_t count) {
  if (count) stream_->Write(buffer, count);
}

void TkxDataBuffer::ReadRaw(void* buffer, size_t count) {
  if (count) stream_->ReadBuffer(buffer, count);
}

void TkxDataBuffer::Clear() { stream_->Clear(); }

namespace {
template <class T>
void WriteLe(TkxDataBuffer& b, T v) {
  uint8_t bytes[sizeof(T)];
  PutLE(bytes, v);
  b.WriteRaw(bytes, sizeof bytes);
}
template <class T>
T ReadLe(TkxDataBuffer& b) {
  uint8_t bytes[sizeof(T)];
  b.ReadRaw(bytes, sizeof bytes);
  return GetLE<T>(bytes);
}
}  // namespace

void TkxDataBuffer::WriteBoolean(bool value) { WriteByte(value ? 1 : 0); }
bool TkxDataBuffer::ReadBoolean() { return ReadByte() != 0; }
void TkxDataBuffer::WriteByte(uint8_t value) { WriteRaw(&value, 1); }
uint8_t TkxDataBuffer::ReadByte() {
  uint8_t v;
  ReadRaw(&v, 1);
  return v;
}
void TkxDataBuffer::WriteShortInt(int8_t value) { WriteRaw(&value, 1); }
int8_t TkxDataBuffer::ReadShortInt() {
  int8_t v;
  ReadRaw(&v, 1);
  return v;
}
void TkxDataBuffer::WriteSmallInt(int16_t value) { WriteLe(*this, value); }
int16_t TkxDataBuffer::ReadSmallInt() { return ReadLe<int16_t>(*this); }
void TkxDataBuffer::WriteWord(uint16_t value) { WriteLe(*this, value); }
uint16_t TkxDataBuffer::ReadWord() { return ReadLe<uint16_t>(*this); }
void TkxDataBuffer::WriteInteger(int32_t value) { WriteLe(*this, value); }
int32_t TkxDataBuffer::ReadInteger() { return ReadLe<int32_t>(*this); }
void TkxDataBuffer::WriteLongWord(uint32_t value) { WriteLe(*this, value); }
uint32_t TkxDataBuffer::ReadLongWord() { return ReadLe<uint32_t>(*this); }
void TkxDataBuffer::WriteInt64(int64_t value) { WriteLe(*this, value); }
int64_t TkxDataBuffer::ReadInt64() { return ReadLe<int64_t>(*this); }
void TkxDataBuffer::WriteSingle(float value) {
  uint32_t u;
  std::memcpy(&u, &value, 4);
  WriteLe(*this, u);
}
float TkxDataBuffer::ReadSingle() {
  const uint32_t u = ReadLe<uint32_t>(*this);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
void TkxDataBuffer::WriteDouble(double value) {
  uint64_t u;
  std::memcpy(&u, &value, 8);
  WriteLe(*this, u);
}
double TkxDataBuffer::ReadDouble() {
  const uint64_t u = ReadLe<uint64_t>(*this);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
void TkxDataBuffer::WriteDateTime(double value) { WriteDouble(value); }
double TkxDataBuffer::ReadDateTime() { return ReadDouble(); }
void TkxDataBuffer::WriteCurrency(int64_t scaled) { WriteInt64(scaled); }
int64_t TkxDataBuffer::ReadCurrency() { return ReadInt64(); }

void TkxDataBuffer::WriteRawString(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EStreamError(kStreamOutOfMemoryText);
  const auto n = static_cast<int32_t>(bytes.size());
  WriteInteger(n);
  WriteRaw(bytes.data(), bytes.size());
}

std::string TkxDataBuffer::ReadRawString() {
  const int32_t n = ReadInteger();
  if (n <= 0) return std::string();
  TMemoryStream& s = *stream_;
  const size_t left = s.Remaining();
  if (static_cast<size_t>(n) > left) {
    s.SetPosition(s.Size());
    throw EReadError();
  }
  std::string r(reinterpret_cast<const char*>(s.Memory() + s.Position()), static_cast<size_t>(n));
  s.SetPosition(s.Position() + static_cast<size_t>(n));
  return r;
}

void TkxDataBuffer::WriteString(std::string_view utf8) { WriteRawString(Wire(utf8)); }
std::string TkxDataBuffer::ReadString() { return Local(ReadRawString()); }

void TkxDataBuffer::WriteWideString(std::u16string_view value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
    throw EStreamError(kStreamOutOfMemoryText);
  WriteInteger(static_cast<int32_t>(value.size()));
  if (value.empty()) return;
  uint8_t* p = stream_->Extend(value.size() * 2);
  for (char16_t c : value) {
    PutLE(p, static_cast<uint16_t>(c));
    p += 2;
  }
}

std::u16string TkxDataBuffer::ReadWideString() {
  const int32_t n = ReadInteger();
  if (n <= 0) return std::u16string();
  TMemoryStream& s = *stream_;
  const size_t left = s.Remaining();
  const size_t bytes = static_cast<size_t>(n) * 2;
  if (bytes > left) {
    s.SetPosition(s.Size());
    throw EReadError();
  }
  std::u16string r(static_cast<size_t>(n), u'\0');
  const uint8_t* p = s.Memory() + s.Position();
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char16_t>(GetLE<uint16_t>(p + 2 * i));
  s.SetPosition(s.Position() + bytes);
  return r;
}

void TkxDataBuffer::WritePWideChar(std::u16string_view value) {
  const size_t z = value.find(u'\0');
  if (z != std::u16string_view::npos) value = value.substr(0, z);
  WriteWideString(value);
}

std::u16string TkxDataBuffer::ReadPWideChar() { return ReadWideString(); }

void TkxDataBuffer::WritePChar(std::string_view utf8) {
  std::string wire = Wire(utf8);
  const size_t z = wire.find('\0');
  if (z != std::string::npos) wire.resize(z);
  if (wire.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EStreamError(kStreamOutOfMemoryText);
  WriteInteger(static_cast<int32_t>(wire.size() + 1));
  WriteRaw(wire.data(), wire.size());
  WriteByte(0);
}

std::string TkxDataBuffer::ReadPChar() {
  std::string raw = ReadRawString();
  if (!raw.empty()) raw.pop_back();  // the terminator, whatever its value
  return Local(std::move(raw));
}

int32_t TkxDataBuffer::SafeArrayElementCount(const TSafeArray& array) {
  return static_cast<int32_t>(array.ElementCount());
}

void TkxDataBuffer::WriteVariant(const Variant& value) {
  const TVarType t = value.VarType();
  WriteInteger(static_cast<int32_t>(t));
  switch (t) {
    case varEmpty:
    case varNull:
      return;
    case varSmallint:
      WriteSmallInt(static_cast<int16_t>(value.RawInt()));
      return;
    case varInteger:
      WriteInteger(static_cast<int32_t>(value.RawInt()));
      return;
    case varSingle:
      WriteSingle(static_cast<float>(value.RawFloat()));
      return;
    case varDouble:
      WriteDouble(value.RawFloat());
      return;
    case varCurrency:
      WriteCurrency(value.RawInt());
      return;
    case varDate:
      WriteDateTime(value.RawFloat());
      return;
    case varOleStr:
      WritePWideChar(value.RawOleStr());
      return;
    case varBoolean:
      WriteBoolean(value.RawInt() != 0);
      return;
    case varShortInt:
      WriteShortInt(static_cast<int8_t>(value.RawInt()));
      return;
    case varByte:
      WriteByte(static_cast<uint8_t>(value.RawInt()));
      return;
    case varWord:
      WriteWord(static_cast<uint16_t>(value.RawInt()));
      return;
    case varLongWord:
      WriteLongWord(static_cast<uint32_t>(value.RawInt()));
      return;
    case varInt64:
      WriteInt64(value.RawInt());
      return;
    case varString:
      WritePChar(value.RawString());
      return;
    default:
      break;
  }
  if ((t & varArray) && !(t & varByRef) && value.Array()) {
    WritePSafeArray(t, *value.Array());
    return;
  }
  FormatError();
}

void TkxDataBuffer::WritePSafeArray(uint16_t tag, const TSafeArray& array) {
  WriteWord(array.cDims);
  WriteWord(array.fFeatures);
  WriteLongWord(array.cbElements);
  for (const TSafeArrayBound& b : array.rgsabound) {
    WriteLongWord(b.cElements);
    WriteInteger(b.lLbound);
  }
  const TVarType et = tag & varTypeMask;
  const uint64_t n = array.ElementCount();
  if (TSafeArray::IsBlockType(et)) {
    const uint64_t bytes = n * array.cbElements;
    if (array.ElementType() != et || !array.HasData() || bytes != array.DataSize()) FormatError();
    WriteRaw(array.Data(), static_cast<size_t>(bytes));
    return;
  }
  if (!IsReferenceType(et) || array.ElementType() != et || (n && !array.HasData())) FormatError();
  auto& locked = const_cast<TSafeArray&>(array);
  locked.Lock();
  try {
    for (size_t i = 0; i < n; ++i) {
      if (et == varOleStr)
        WriteWideString(array.WideAt(i));
      else if (et == varString)
        WriteString(array.StringAt(i));
      else
        WriteVariant(array.VariantAt(i));
    }
  } catch (...) {
    locked.Unlock();
    throw;
  }
  locked.Unlock();
}

namespace {
// Depth of ReadVariant calls on this thread (arrays of variants nest).
thread_local int tlsVariantDepth = 0;
// Memory that the arrays of the variant being read on this thread take
// beyond the body bytes that carry them: descriptors, and the slots of
// string, OLE-string and variant elements (4 bytes on the wire can take
// about a hundred in memory). Reset by each outermost read.
thread_local uint64_t tlsArrayOverhead = 0;
struct DepthGuard {
  DepthGuard() {
    if (tlsVariantDepth == 0) tlsArrayOverhead = 0;
    if (++tlsVariantDepth > kMaxVariantDepth) {
      --tlsVariantDepth;
      FormatError();
    }
  }
  ~DepthGuard() { --tlsVariantDepth; }
};
}  // namespace

void TkxDataBuffer::ReadVariant(Variant& value) {
  value.Clear();
  DepthGuard depth;
  const auto t = static_cast<TVarType>(static_cast<uint32_t>(ReadInteger()) & 0xFFFFu);
  switch (t) {
    case varEmpty:
      return;
    case varNull:
      value = Variant::Null();
      return;
    case varSmallint:
      value.SetSmallInt(ReadSmallInt());
      return;
    case varInteger:
      value.SetInteger(ReadInteger());
      return;
    case varSingle:
      value.SetSingle(ReadSingle());
      return;
    case varDouble:
      value.SetDouble(ReadDouble());
      return;
    case varCurrency:
      value.SetCurrency(ReadCurrency());
      return;
    case varDate:
      value.SetDate(ReadDateTime());
      return;
    case varOleStr:
      value.SetOleStr(ReadPWideChar());
      return;
    case varBoolean:
      value.SetBoolean(ReadByte() != 0);
      return;
    case varShortInt:
      value.SetShortInt(ReadShortInt());
      return;
    case varByte:
      value.SetByte(ReadByte());
      return;
    case varWord:
      value.SetWord(ReadWord());
      return;
    case varLongWord:
      value.SetLongWord(ReadLongWord());
      return;
    case varInt64:
      value.SetInt64(ReadInt64());
      return;
    case varString:
      value.SetString(ReadPChar());
      return;
    default:
      break;
  }
  if ((t & varArray) && !(t & varByRef)) {
    std::unique_ptr<TSafeArray> a = ReadPSafeArray(t);
    value.SetArray(t, std::move(a));
    return;
  }
  FormatError();
}

std::unique_ptr<TSafeArray> TkxDataBuffer::ReadPSafeArray(uint16_t tag) {
  const uint16_t dims = ReadWord();
  const uint16_t features = ReadWord();
  const uint32_t elementSize = ReadLongWord();
  TMemoryStream& s = *stream_;
  auto left = [&s]() -> size_t { return s.Remaining(); };

  // The bound records: never more than the body holds.
  if (static_cast<size_t>(dims) * 8 > left()) {
    s.SetPosition(s.Size());
    throw EReadError();
  }
  std::vector<TSafeArrayBound> bounds(dims);
  uint64_t n = 1;
  bool overflow = false;
  for (TSafeArrayBound& b : bounds) {
    b.cElements = ReadLongWord();
    b.lLbound = ReadInteger();
    n *= b.cElements;
    if (n > std::numeric_limits<uint32_t>::max()) {
      overflow = true;
      n = std::numeric_limits<uint32_t>::max();
    }
  }

  const TVarType et = tag & varTypeMask;
  const bool block = TSafeArray::IsBlockType(et);
  if (!block && !IsReferenceType(et)) FormatError();
  if (dims == 0 || overflow || elementSize != TSafeArray::ElementSizeOf(et)) FormatError();
  const uint64_t bytes = n * elementSize;
  if (bytes > std::numeric_limits<uint32_t>::max()) FormatError();
  // Each element takes at least its slot (block types) or a 4-byte count or
  // tag (reference types): more than the body holds cannot be read, so it
  // is refused before the data block is allocated.
  const uint64_t minimum = block ? bytes : n * 4;
  if (minimum > left()) {
    s.SetPosition(s.Size());
    throw EReadError();
  }

  // The memory of descriptors and element slots beyond the body bytes is
  // bounded per variant read, so that a body within the frame bound cannot
  // make the reader allocate many times its own size.
  if (tlsVariantDepth == 0) tlsArrayOverhead = 0;
  uint64_t overhead = sizeof(TSafeArray) + uint64_t{dims} * sizeof(TSafeArrayBound);
  if (!block) overhead += n * SlotBytes(et);
  if (overhead > kMaxArrayOverhead - tlsArrayOverhead) FormatError();
  tlsArrayOverhead += overhead;

  auto a = std::make_unique<TSafeArray>(et, dims);
  a->fFeatures = features;
  a->cbElements = elementSize;
  a->rgsabound = std::move(bounds);
  a->AllocData(/*zero_fill=*/!block);
  if (block) {
    ReadRaw(a->Data(), static_cast<size_t>(bytes));
    return a;
  }
  a->Lock();
  try {
    for (size_t i = 0; i < n; ++i) {
      if (et == varOleStr)
        a->WideAt(i) = ReadWideString();
      else if (et == varString)
        a->StringAt(i) = ReadString();
      else
        ReadVariant(a->VariantAt(i));
    }
  } catch (...) {
    a->Unlock();
    throw;
  }
  a->Unlock();
  return a;
}

void TkxDataBuffer::WriteOleVariant(const Variant& value) { WriteVariant(value); }

void TkxDataBuffer::ReadOleVariant(Variant& value) {
  Variant fresh;
  ReadVariant(fresh);
  value = ToOle(std::move(fresh));
}

// ---------------------------------------------------------------------------
// TkxTransport

namespace {

std::string ZlibText(const char* what, int rc, const z_stream& z) {
  std::string t = std::string(what) + " failed";
  if (z.msg) {
    t += ": ";
    t += z.msg;
  } else {
    t += " (" + std::to_string(rc) + ")";
  }
  return t;
}

// Empties a stream for the next message, keeping its memory only up to
// `retain` bytes: what counts is the memory held, not the bytes in use
// (a failed receive leaves a few bytes in a large reservation).
void EmptyStream(TMemoryStream& s, size_t retain) {
  if (s.Capacity() > retain) {
    s.Clear();
  } else {
    s.SetSize(0);
    s.SetPosition(0);
  }
}

// After a failed receive: memory above `retain` is released at once; the
// bytes already in the stream stay when they fit in `retain`.
void ShrinkStream(TMemoryStream& s, size_t retain) {
  if (s.Capacity() <= retain) return;
  if (s.Size() > retain || s.Size() == 0) {
    s.Clear();
    return;
  }
  const std::string kept(s.View());
  s.Clear();
  s.Write(kept.data(), kept.size());
  s.SetPosition(0);
}

// The most that a zlib stream of `packed` bytes can inflate to: every
// deflate symbol takes at least one bit, and the longest match (258 bytes)
// takes two, a length code and a distance code.
uint64_t InflateBound(uint64_t packed) { return packed * 1032; }

// First memory for a body that cannot be as large as its header claims.
constexpr size_t kFirstInflateRoom = 64u << 10;

// Inflates `in` into `body` (emptied first) with zlib: at most `dataSize`
// bytes, output beyond them not taken. The body's memory grows with the
// output, up to `limit` bytes (what the payload can inflate to); memory it
// already holds is used first. Answers the failure's text, or "" once
// `dataSize` bytes have come out.
std::string ZlibInflate(z_stream& z, const uint8_t* in, size_t inLen, TMemoryStream& body, uint32_t dataSize,
                        uint64_t limit) {
  body.SetSize(0);
  body.SetPosition(0);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inLen);
  if (dataSize == 0) {
    // An empty body: the payload must still be a zlib stream.
    uint8_t spare;
    z.next_out = &spare;
    z.avail_out = 1;
    for (;;) {
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END || (rc == Z_OK && z.avail_out == 0)) return std::string();
      if (rc == Z_OK) continue;
      if (rc == Z_BUF_ERROR) return "Decompression failed: the payload ended before the body was complete";
      return ZlibText("Decompression", rc, z);
    }
  }
  // The first memory: what the payload can inflate to, or what the body
  // already holds; more only if the output needs it.
  const size_t first = static_cast<size_t>(std::min<uint64_t>(dataSize, limit));
  size_t room =
      std::min<size_t>(dataSize, std::max(body.Capacity(), std::min(first, std::max(kFirstInflateRoom, 4 * inLen))));
  body.Reserve(room);
  uint8_t* out = body.Extend(room);
  size_t produced = 0;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  std::string failure;
  for (;;) {
    const int rc = inflate(&z, Z_NO_FLUSH);
    produced = room - z.avail_out;
    if (rc == Z_STREAM_END) {
      if (produced != dataSize) failure = "Decompression failed: the stream ended before the body was complete";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failure = ZlibText("Decompression", rc, z);
      break;
    }
    if (produced == dataSize) break;  // anything beyond is not taken
    if (z.avail_out == 0) {
      const size_t grown = static_cast<size_t>(std::min<uint64_t>(dataSize, uint64_t{room} * 2));
      body.Reserve(grown);
      out = body.Extend(grown - room) - room;
      room = grown;
      z.next_out = out + produced;
      z.avail_out = static_cast<uInt>(room - produced);
      continue;
    }
    if (rc == Z_BUF_ERROR) {
      failure = "Decompression failed: the payload ended before the body was complete";
      break;
    }
  }
  body.SetSize(produced);
  return failure;
}

}  // namespace

// One compressor and two decompressors per transport, made on first use
// and reset for each message: a reset stream gives the same bytes as a new
// one, without allocating its tables again for every frame. libdeflate
// inflates; zlib's inflater serves the payloads that libdeflate does not
// take.
struct TkxTransport::Codec {
  z_stream deflater{};
  z_stream inflater{};
  bool deflaterReady = false;
  bool inflaterReady = false;
  libdeflate_decompressor* fast = nullptr;
  bool fastTried = false;
  ~Codec() {
    if (deflaterReady) deflateEnd(&deflater);
    if (inflaterReady) inflateEnd(&inflater);
    libdeflate_free_decompressor(fast);
  }
  // nullptr when it cannot be made; zlib then inflates everything.
  libdeflate_decompressor* Fast() {
    if (!fastTried) {
      fast = libdeflate_alloc_decompressor();
      fastTried = true;
    }
    return fast;
  }
  z_stream& Deflater() {
    if (!deflaterReady) {
      deflater = z_stream{};
      const int rc = deflateInit2(&deflater, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
      if (rc != Z_OK) throw Exception(ZlibText("deflateInit", rc, deflater));
      deflaterReady = true;
    } else {
      deflateReset(&deflater);
    }
    return deflater;
  }
  z_stream& Inflater() {
    if (!inflaterReady) {
      inflater = z_stream{};
      const int rc = inflateInit2(&inflater, 15);
      if (rc != Z_OK) throw Exception(ZlibText("inflateInit", rc, inflater));
      inflaterReady = true;
    } else {
      inflateReset(&inflater);
    }
    return inflater;
  }
};

TkxTransport::TkxTransport() : packed_(std::make_unique<TMemoryStream>()), buffer_(std::make_unique<TkxDataBuffer>()) {}

namespace {
// -1: not yet decided (the environment is read on first use), 0 off, 1 on.
std::atomic<int> parallelDeflate{-1};
}  // namespace

bool TkxTransport::ParallelDeflate() noexcept {
  int on = parallelDeflate.load(std::memory_order_relaxed);
  if (on < 0) {
    const char* env = std::getenv("VKT_ORB_PARALLEL_DEFLATE");
    on = env && std::strcmp(env, "0") == 0 ? 0 : 1;
    int unset = -1;
    if (!parallelDeflate.compare_exchange_strong(unset, on)) on = unset;
  }
  return on == 1;
}

void TkxTransport::SetParallelDeflate(bool enabled) noexcept { parallelDeflate.store(enabled ? 1 : 0); }

TkxTransport::~TkxTransport() = default;

void TkxTransport::SetMaxBodySize(uint32_t bytes) noexcept {
  maxBody_ = std::min<uint32_t>(bytes, static_cast<uint32_t>(std::numeric_limits<int32_t>::max()));
}

void TkxTransport::EmptyBuffer() { EmptyStream(buffer_->Stream(), retain_); }
void TkxTransport::EmptyPacked() { EmptyStream(*packed_, retain_); }

void TkxTransport::SetReading(bool value) {
  reading_ = value;
  if (!value) {
    EmptyBuffer();
    return;
  }
  try {
    if (!ReceiveMessage()) throw EkxRemoteException(kxTextBadMagic);
  } catch (...) {
    ShrinkStream(buffer_->Stream(), retain_);
    ShrinkStream(*packed_, retain_);
    HandleError();
  }
}

void TkxTransport::Flush() {
  if (reading_) {
    EmptyBuffer();
    return;
  }
  try {
    SendMessage();
  } catch (...) {
    HandleError();
  }
}

void TkxTransport::HandleError() {
  if (connection_) connection_->Disconnect();
  try {
    throw;
  } catch (const EIdException&) {
    throw EkxException(kxTextCannotConnect);
  } catch (const EkxRemoteException& e) {
    throw EkxException(e.Message());
  } catch (const Exception& e) {
    throw Exception(e.Message());
  } catch (const std::bad_alloc&) {
    throw Exception("Out of memory");
  } catch (const std::exception& e) {
    throw Exception(e.what());
  } catch (...) {
    throw Exception("Unknown failure");
  }
}

void TkxTransport::SendMessage() {
  Assert(connection_ != nullptr, "ORB\\kxORBCore", 1070);
  TMemoryStream& body = buffer_->Stream();
  body.SetPosition(0);
  const size_t n = body.Size();
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw Exception("Message body too large");
  EmptyPacked();

  struct EmptyAfter {
    TkxTransport& t;
    ~EmptyAfter() { t.EmptyPacked(); }
  } emptyAfter{*this};

  if (n == 0) {
    header_ = TkxMessageHeader{kxMagic, 0, 0, 0};
  } else if (n > kxParallelDeflateThreshold && ParallelDeflate() && kxorb_internal::DeflateWorkers() > 0) {
    kxorb_internal::DeflatePieces(body.Memory(), n, kxDeflatePieceSize, *packed_);
    header_ = TkxMessageHeader{kxMagic, 0, static_cast<uint32_t>(packed_->Size()), static_cast<uint32_t>(n)};
    EmptyBuffer();
  } else {
    if (!codec_) codec_ = std::make_unique<Codec>();
    z_stream& z = codec_->Deflater();
    // Straight from the body's memory into the payload's, in one pass.
    const uLong bound = deflateBound(&z, static_cast<uLong>(n));
    uint8_t* out = packed_->Extend(bound);
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(body.Memory()));
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(bound);
    const int rc = deflate(&z, Z_FINISH);
    if (rc != Z_STREAM_END) {
      const std::string text = ZlibText("deflate", rc, z);
      deflateReset(&z);
      throw Exception(text);
    }
    const uLong produced = z.total_out;
    packed_->SetSize(produced);
    header_ = TkxMessageHeader{kxMagic, 0, static_cast<uint32_t>(produced), static_cast<uint32_t>(n)};
    EmptyBuffer();
  }

  uint8_t raw[16];
  PutLE(raw, header_.Magic);
  PutLE(raw + 4, header_.Reserved);
  PutLE(raw + 8, header_.PackedSize);
  PutLE(raw + 12, header_.DataSize);
  connection_->Write(raw, sizeof raw, /*more=*/n > 0);
  if (n > 0) WritePayload();
}

void TkxTransport::WritePayload() {
  // Straight from the payload stream's memory, in pieces of at most 32768 bytes.
  size_t remaining = packed_->Size();
  const uint8_t* p = packed_->Memory();
  packed_->SetPosition(0);
  while (remaining != 0) {
    const size_t k = std::min<size_t>(remaining, kxChunkSize);
    connection_->Write(p, k, /*more=*/remaining > k);
    p += k;
    remaining -= k;
  }
  packed_->SetPosition(packed_->Size());
}

bool TkxTransport::ReceiveMessage() {
  Assert(connection_ != nullptr, "ORB\\kxORBCore", 1017);
  EmptyBuffer();
  EmptyPacked();

  // The time limits, as deadlines of the connection's reads; cleared
  // however the receive ends.
  using Clock = TIdConnection::Clock;
  struct ClearDeadline {
    TIdConnection& c;
    ~ClearDeadline() {
      c.SetReadDeadline(Clock::time_point{});
      c.SetReadDeadlineAfterFirstByte(std::chrono::milliseconds(0));
    }
  } clearDeadline{*connection_};
  auto after = [](int ms) { return ms > 0 ? Clock::now() + std::chrono::milliseconds(ms) : Clock::time_point{}; };
  uint8_t raw[16];
  size_t got = 0;
  if (idleTimeout_ < 0) {
    connection_->SetReadDeadline(after(frameTimeout_));
  } else if (frameTimeout_ > 0) {
    // The frame's limit takes over from the idle one at its first byte.
    connection_->SetReadDeadline(after(idleTimeout_));
    connection_->SetReadDeadlineAfterFirstByte(std::chrono::milliseconds(frameTimeout_));
  } else if (idleTimeout_ > 0) {
    // Only the wait for the first byte has a limit.
    connection_->SetReadDeadline(after(idleTimeout_));
    connection_->ReadExact(raw, 1);
    connection_->SetReadDeadline(Clock::time_point{});
    got = 1;
  }
  connection_->ReadExact(raw + got, sizeof raw - got);
  header_.Magic = GetLE<uint32_t>(raw);
  header_.Reserved = GetLE<uint32_t>(raw + 4);
  header_.PackedSize = GetLE<uint32_t>(raw + 8);
  header_.DataSize = GetLE<uint32_t>(raw + 12);
  if (header_.Magic != kxMagic) return false;
  if (header_.PackedSize == 0) return true;
  if (header_.PackedSize > maxBody_ || header_.DataSize > maxBody_)
    throw Exception("Frame too large: " + std::to_string(header_.PackedSize) + " packed, " +
                    std::to_string(header_.DataSize) + " bytes (limit " + std::to_string(maxBody_) + ")");
  ReadPayload();

  // Straight from the payload's memory into the body's.
  TMemoryStream& body = buffer_->Stream();
  packed_->SetPosition(0);
  if (!codec_) codec_ = std::make_unique<Codec>();
  const uint64_t limit = InflateBound(header_.PackedSize);
  // A body the payload can inflate to gets its memory in one piece and is
  // inflated by libdeflate; a larger claim gets only what the output turns
  // out to need, from zlib, which also tells why a payload failed.
  if (header_.DataSize != 0 && header_.DataSize <= limit) {
    body.Reserve(header_.DataSize);
    if (libdeflate_decompressor* fast = codec_->Fast()) {
      body.SetSize(0);
      body.SetPosition(0);
      uint8_t* out = body.Extend(header_.DataSize);
      if (libdeflate_zlib_decompress(fast, packed_->Memory(), packed_->Size(), out, header_.DataSize, nullptr) ==
          LIBDEFLATE_SUCCESS) {
        body.SetPosition(0);
        return true;
      }
    }
  }
  z_stream& z = codec_->Inflater();
  const std::string failure = ZlibInflate(z, packed_->Memory(), packed_->Size(), body, header_.DataSize, limit);
  inflateReset(&z);
  if (!failure.empty()) throw Exception(failure);
  body.SetPosition(0);
  return true;
}

void TkxTransport::ReadPayload() {
  // One allocation for the whole payload, filled in place piece by piece.
  size_t remaining = header_.PackedSize;
  packed_->SetPosition(0);
  packed_->Reserve(remaining);
  uint8_t* p = packed_->Extend(remaining);
  while (remaining != 0) {
    const size_t k = std::min<size_t>(remaining, kxChunkSize);
    connection_->ReadExact(p, k);
    p += k;
    remaining -= k;
  }
  packed_->SetPosition(0);
}
