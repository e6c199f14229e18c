// Broker core: the message buffer with its typed and variant encodings, the
// frame transport over one TCP connection, the broker's exceptions and the
// protocol constants.
//
// Message buffer (TkxDataBuffer): values are appended one after another,
// little-endian, unaligned, with no type marks except the variant tag.
// Text: the program holds UTF-8; WriteString / ReadString convert to and
// from the wire code page (GB18030, a superset of GBK). WriteRawString /
// ReadRawString carry bytes unconverted (the environment block's strings,
// byte strings). Wide strings are UTF-16 (std::u16string).
//
// Frame (TkxTransport): a 16-byte header - "KXTP", a reserved word (0),
// the compressed size, the body size - then the body as one zlib stream
// (level 1), written and read in pieces of at most 32768 bytes.
//
// Compression: a body of up to kxParallelDeflateThreshold bytes is one
// zlib stream exactly as zlib's deflate gives it at level 1 (window 15,
// memory level 8, default strategy). A larger body is compressed in pieces
// of kxDeflatePieceSize bytes side by side on a pool of threads that the
// whole process shares (one fewer than the machine's cores), joined into
// one zlib stream that zlib made at the same settings and that any zlib
// inflates: each piece is compressed with the 32 KiB before it as its
// dictionary and ends on a byte boundary, and the stream has one zlib
// header and the Adler-32 of the whole body. TkxTransport::
// SetParallelDeflate(false), or VKT_ORB_PARALLEL_DEFLATE=0 in the
// environment at start-up, makes every body one stream. Received payloads
// are inflated with libdeflate into exactly DataSize bytes; a payload it
// does not take (a bad stream, one that ends early or gives more than
// DataSize bytes) is inflated again with zlib, which gives the failure's
// text, or the first DataSize bytes of a longer stream.
//
// Receive bound: a frame whose PackedSize or DataSize exceeds
// kxMaxFrameBody (1 GiB, room for a 256 MiB data packet with margin) is
// refused before anything of that size is allocated: the connection is
// closed and a plain Exception is raised. Each transport may lower or raise
// its own bound (SetMaxBodySize) up to 2^31 - 1. Within the bound, a body
// takes no more memory than its payload can inflate to (a zlib stream
// expands at most 1032 : 1), whatever DataSize claims: a body of DataSize
// bytes that its payload can give gets its memory in one piece, a larger
// claim only as much as the output turns out to need. The payload's memory
// is taken in one piece of PackedSize bytes before its first byte is read.
//
// Threads: a buffer and a transport serve one thread at a time. Transports
// share only the compression pool and the ParallelDeflate switch, both
// safe from any thread, so each connection of a server may have its own
// transport on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

class TIdConnection;

// Protocol version and message kinds (first two 16-bit values of a body).
constexpr int16_t ORBVersion = 30;
constexpr int16_t MsgRequest = 0;
constexpr int16_t MsgReply = 1;
constexpr int16_t MsgException = -1;
constexpr int16_t MsgAnnounce = 32767;

// Largest PackedSize / DataSize a transport accepts by default.
constexpr uint32_t kxMaxFrameBody = 1u << 30;
// Largest piece of payload written or read in one socket call.
constexpr uint32_t kxChunkSize = 32768;
// Bodies larger than this are compressed in pieces on several threads.
constexpr size_t kxParallelDeflateThreshold = 1u << 20;
// The size of those pieces (the last one of a body shorter).
constexpr size_t kxDeflatePieceSize = 256u << 10;
// Memory a transport keeps between messages, per stream (body and payload):
// a stream emptied for the next message keeps its memory when it holds no
// more than this (its capacity, whatever part of it is in use), so that a
// connection carrying large bodies does not pay for fresh pages on every
// message. Larger memory is released, and after a failed receive at once.
// (TkxDataBuffer::Clear called directly always releases.)
constexpr size_t kxRetainedCapacity = 128u << 20;

// The broker's failures.
class EkxException : public Exception {
 public:
  using Exception::Exception;
};
// A failed connect.
class EkxConnectionError : public EkxException {
 public:
  using EkxException::EkxException;
};
// A failure reported by the peer or found in its message: wrong magic,
// other protocol version, exception reply, unimplemented operation.
class EkxRemoteException : public EkxException {
 public:
  using EkxException::EkxException;
};

// Texts of the broker's own failures (UTF-8).
extern const char* const kxTextCannotConnect;  // "无法连接服务器!"
extern const char* const kxTextBadMagic;       // "无效的消息格式, 数据可能被篡改!"
extern const char* const kxTextBadFormat;      // "无效的数据格式!"
extern const char* const kxTextWrongVersion;   // "ORB的版本不对, 应为V3.0!"

// The body of one broker message.
class TkxDataBuffer {
 public:
  TkxDataBuffer();
  ~TkxDataBuffer();
  TkxDataBuffer(const TkxDataBuffer&) = delete;
  TkxDataBuffer& operator=(const TkxDataBuffer&) = delete;

  // The body bytes; its position is where the next write or read happens.
  TMemoryStream& Stream() noexcept { return *stream_; }

  // Byte primitives. ReadRaw with fewer than `count` bytes left consumes
  // what remains and raises EReadError ("Stream read error").
  void WriteRaw(const void* buffer, size_t count);
  void ReadRaw(void* buffer, size_t count);

  // Empties the body: size 0, position 0, memory released.
  void Clear();

  void WriteBoolean(bool value);  // 1 or 0
  bool ReadBoolean();             // any nonzero byte is True
  void WriteByte(uint8_t value);
  uint8_t ReadByte();
  void WriteShortInt(int8_t value);
  int8_t ReadShortInt();
  void WriteSmallInt(int16_t value);
  int16_t ReadSmallInt();
  void WriteWord(uint16_t value);
  uint16_t ReadWord();
  void WriteInteger(int32_t value);
  int32_t ReadInteger();
  void WriteLongWord(uint32_t value);
  uint32_t ReadLongWord();
  void WriteInt64(int64_t value);
  int64_t ReadInt64();
  void WriteSingle(float value);
  float ReadSingle();
  void WriteDouble(double value);
  double ReadDouble();
  void WriteDateTime(double value);  // OLE date
  double ReadDateTime();
  // Currency in its scaled form: the amount times 10000.
  void WriteCurrency(int64_t scaled);
  int64_t ReadCurrency();

  // int32 byte count, then the text in the wire code page (GB18030; the
  // count is that of the converted bytes). Invalid UTF-8 is written as '?'.
  // Reading: a count of 0 or less is the empty string; bytes that form no
  // GB18030 sequence become U+FFFD.
  void WriteString(std::string_view utf8);
  std::string ReadString();
  // The same encoding with the bytes unconverted.
  void WriteRawString(std::string_view bytes);
  std::string ReadRawString();
  // int32 count of UTF-16 units, then the units.
  void WriteWideString(std::u16string_view value);
  std::u16string ReadWideString();

  // Variants: an int32 tag (the 16-bit variant type), then the value.
  // Refused types raise Exception "无效的数据格式!" after the tag (and for
  // arrays the descriptor) has been written or consumed.
  void WriteVariant(const Variant& value);
  // Empties `value`, then reads into it. After a failure `value` holds a
  // valid (possibly partial or empty) variant.
  void ReadVariant(Variant& value);
  // Writes the value unconverted.
  void WriteOleVariant(const Variant& value);
  // Reads a variant and stores its OLE form into `value` (small integers
  // become Integer, kind-256 strings become OLE strings, arrays of variants
  // converted element by element). On failure `value` is left unchanged.
  void ReadOleVariant(Variant& value);

  // Steps of the variant encoding.
  void WritePWideChar(std::u16string_view value);  // cut at the first zero unit
  std::u16string ReadPWideChar();
  void WritePChar(std::string_view utf8);  // cut at the first zero byte, plus a terminator
  std::string ReadPChar();
  void WritePSafeArray(uint16_t tag, const TSafeArray& array);
  // Reads the array encoding after the tag. Refuses an inconsistent header
  // (no dimensions, an element size that does not fit the element type, a
  // total size beyond 32 bits or beyond what is left in the body) with
  // "无效的数据格式!" before allocating the data block; so too arrays whose
  // descriptors and string or variant slots would take, together with
  // those of the other arrays of the same variant, more than 256 MiB of
  // memory beyond the body bytes (an empty variant element takes 4 bytes in
  // the body and about a hundred in memory).
  std::unique_ptr<TSafeArray> ReadPSafeArray(uint16_t tag);
  static int32_t SafeArrayElementCount(const TSafeArray& array);

 private:
  std::unique_ptr<TMemoryStream> stream_;
};

// The 16 bytes before every payload, as host integers.
struct TkxMessageHeader {
  uint32_t Magic = 0;  // "KXTP" read as a little-endian integer
  uint32_t Reserved = 0;
  uint32_t PackedSize = 0;
  uint32_t DataSize = 0;
};
constexpr uint32_t kxMagic = 0x5054584Bu;  // 'K','X','T','P'

// One connection's framing. The connection is used, not owned.
class TkxTransport {
 public:
  TkxTransport();
  ~TkxTransport();
  TkxTransport(const TkxTransport&) = delete;
  TkxTransport& operator=(const TkxTransport&) = delete;

  TkxDataBuffer& Buffer() noexcept { return *buffer_; }
  TMemoryStream& PackedStream() noexcept { return *packed_; }
  const TkxMessageHeader& Header() const noexcept { return header_; }

  TIdConnection* Connection() const noexcept { return connection_; }
  void SetConnection(TIdConnection* connection) noexcept { connection_ = connection; }

  // True: receives one frame into Buffer (positioned at 0). False: empties
  // Buffer for a new body. Every assignment acts.
  // Failures close the connection and raise EkxException
  // "无法连接服务器!" (socket failure), EkxException
  // "无效的消息格式, 数据可能被篡改!" (wrong magic), or a plain Exception
  // (bad zlib stream, size above the bound, assertion).
  bool Reading() const noexcept { return reading_; }
  void SetReading(bool value);

  // Reading mode: empties Buffer. Writing mode: sends Buffer as one frame
  // and leaves it empty; failures as for SetReading.
  void Flush();

  // Time limits of a receive (SetReading(true)), in milliseconds. A frame
  // that has not arrived whole in time fails the receive as a socket
  // failure: EkxException "无法连接服务器!", the connection closed.
  //  - FrameTimeout (0, the default: no limit): the whole frame, however
  //    its bytes trickle in, counted from the start of the receive;
  //  - IdleTimeout (-1, the default: no separate wait): when 0 or more, the
  //    receive first waits for the frame's first byte, at most IdleTimeout
  //    (0: without limit), and FrameTimeout counts from that byte on; so a
  //    server waits for a client's next request as long as it likes and
  //    still bounds the request once it has begun.
  // The connection's own read time-out, if set, bounds each wait as well.
  int FrameTimeout() const noexcept { return frameTimeout_; }
  void SetFrameTimeout(int milliseconds) noexcept { frameTimeout_ = milliseconds < 0 ? 0 : milliseconds; }
  int IdleTimeout() const noexcept { return idleTimeout_; }
  void SetIdleTimeout(int milliseconds) noexcept { idleTimeout_ = milliseconds < -1 ? -1 : milliseconds; }

  // Compression of large bodies in pieces on the process's threads, for
  // every transport of the process (see the top of this file). On unless
  // VKT_ORB_PARALLEL_DEFLATE=0 was in the environment when first asked.
  static bool ParallelDeflate() noexcept;
  static void SetParallelDeflate(bool enabled) noexcept;

  uint32_t MaxBodySize() const noexcept { return maxBody_; }
  void SetMaxBodySize(uint32_t bytes) noexcept;
  // Memory kept per stream between messages (kxRetainedCapacity by default;
  // 0 releases everything after each message).
  size_t RetainedCapacity() const noexcept { return retain_; }
  void SetRetainedCapacity(size_t bytes) noexcept { retain_ = bytes; }

 private:
  struct Codec;  // the zlib streams, made once and reset for each message
  void EmptyBuffer();
  void EmptyPacked();
  void SendMessage();
  void WritePayload();
  bool ReceiveMessage();
  void ReadPayload();
  [[noreturn]] void HandleError();

  TkxMessageHeader header_;
  std::unique_ptr<TMemoryStream> packed_;
  std::unique_ptr<TkxDataBuffer> buffer_;
  TIdConnection* connection_ = nullptr;
  bool reading_ = false;
  uint32_t maxBody_ = kxMaxFrameBody;
  int frameTimeout_ = 0;
  int idleTimeout_ = -1;
  size_t retain_ = kxRetainedCapacity;
  std::unique_ptr<Codec> codec_;
};
