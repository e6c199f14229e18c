// LoopbackPeer: a scripted TCP peer on 127.0.0.1 for socket tests.
//
// The peer listens on a free port, and a thread of its own runs a script of
// steps, in order: accept a connection, receive a broker frame and record
// it, send a scripted frame or raw bytes, stay silent for a while, close
// the connection or reset it. It knows the frame format itself (16-byte
// header "KXTP", reserved, packed size, body size; then a zlib stream) and
// uses zlib directly, so it is an independent check of the broker's frames.
// It depends on nothing of the project.
//
//   LoopbackPeer peer;                          // listening at once
//   peer.Accept().ReceiveFrame().SendFrame(replyBody).Close();
//   peer.Start();
//   client.SetPort(peer.Port()); ... run the client ...
//   peer.Wait();                                // script done (or failed)
//   EXPECT_EQ(peer.Frames()[0].body, expectedRequest);
//   EXPECT_TRUE(peer.Errors().empty());
//
// Every wait inside a step is bounded (StepTimeout, 10 s by default), and
// the destructor stops the thread, so a test never hangs on the peer. A step
// that fails (for example the client closed while a frame was awaited)
// records the failure in Errors() and ends the script; the connection is
// then closed.
//
// PeerBody builds message bodies by hand (little-endian values, strings as
// an int32 count and the bytes unconverted).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One frame as the peer received it.
struct PeerFrame {
  uint32_t magic = 0;  // the first 4 bytes as a little-endian integer
  uint32_t reserved = 0;
  uint32_t packedSize = 0;
  uint32_t dataSize = 0;
  std::string payload;    // the packedSize bytes after the header
  std::string body;       // payload inflated (empty for packedSize 0)
  bool inflated = false;  // payload was one complete zlib stream of dataSize bytes
  int connection = 0;     // index of the accepted connection, from 0

  bool MagicOk() const { return magic == 0x5054584Bu; }
  // Version and kind at the start of the body (0 when too short).
  int16_t Version() const;
  int16_t Kind() const;
};

// Little-endian body builder with no code page conversion.
class PeerBody {
 public:
  PeerBody& SmallInt(int16_t v) { return Le(static_cast<uint64_t>(static_cast<uint16_t>(v)), 2); }
  PeerBody& Integer(int32_t v) { return Le(static_cast<uint64_t>(static_cast<uint32_t>(v)), 4); }
  PeerBody& LongWord(uint32_t v) { return Le(v, 4); }
  PeerBody& Int64(int64_t v) { return Le(static_cast<uint64_t>(v), 8); }
  PeerBody& Double(double v);
  PeerBody& Byte(uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
  }
  PeerBody& Bytes(const std::string& raw) {
    bytes_ += raw;
    return *this;
  }
  // int32 count, then the bytes as given.
  PeerBody& String(const std::string& raw) {
    Integer(static_cast<int32_t>(raw.size()));
    return Bytes(raw);
  }
  // A byte-array variant (tag 0x2011) of these bytes, as a data packet
  // travels: one dimension, the feature flags, element size 1, the element
  // count and lower bound 0, then the bytes.
  PeerBody& ByteArray(const std::string& raw, uint16_t features = 0x0080) {
    Integer(0x2011).SmallInt(1).SmallInt(static_cast<int16_t>(features)).LongWord(1);
    return LongWord(static_cast<uint32_t>(raw.size())).Integer(0).Bytes(raw);
  }
  // Version 30, the kind, and an environment block of seven strings and an
  // integer (defaults: all empty, 999).
  PeerBody& Header(int16_t kind) { return SmallInt(30).SmallInt(kind); }
  PeerBody& Environment(const std::vector<std::string>& strings = {}, int32_t value = 999);
  const std::string& Str() const { return bytes_; }
  operator const std::string&() const { return bytes_; }

 private:
  PeerBody& Le(uint64_t v, int n);
  std::string bytes_;
};

// Reads the environment block and the two names of a request body, as the
// peer's own check of what a client sent. Returns false when the body is
// too short.
struct PeerRequest {
  int16_t version = 0;
  int16_t kind = 0;
  std::vector<std::string> environment;  // 7 strings
  int32_t environmentValue = 0;
  std::string interfaceName;  // empty for an announcement
  std::string operationName;
  size_t argumentsOffset = 0;  // where the arguments start in the body
  static std::optional<PeerRequest> Parse(const std::string& body);
};

class LoopbackPeer {
 public:
  using Clock = std::chrono::steady_clock;

  LoopbackPeer();   // listens on 127.0.0.1 at a free port
  ~LoopbackPeer();  // stops the script and closes every socket
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t Port() const { return port_; }
  // Bound of every wait inside a step (accept, receive). Set before Start.
  void SetStepTimeout(std::chrono::milliseconds t) { stepTimeout_ = t; }

  // Script steps (added before Start).
  LoopbackPeer& Accept();        // next connection (the previous one stays open until Close)
  LoopbackPeer& ReceiveFrame();  // one frame, recorded in Frames()
  LoopbackPeer& ReceiveFrames(int count);
  LoopbackPeer& SendFrame(const std::string& body);  // compressed at level 1, header with exact sizes
  LoopbackPeer& SendBytes(const std::string& raw);   // exactly these bytes
  // These bytes one at a time, `gap` before each (a peer that trickles).
  LoopbackPeer& SendSlowly(const std::string& raw, std::chrono::milliseconds gap);
  LoopbackPeer& Silent(std::chrono::milliseconds d);  // reads nothing, sends nothing
  LoopbackPeer& Close();                              // orderly close of the current connection
  LoopbackPeer& Reset();                              // abortive close (RST)
  LoopbackPeer& WaitForClose();                       // reads until the client closes (bytes recorded)
  // Receives a frame and answers it: `reply` gets the frame and returns the
  // reply body, or nullopt for no reply. With count < 0 it serves until the
  // client closes (which then is no error).
  LoopbackPeer& Serve(std::function<std::optional<std::string>(const PeerFrame&)> reply, int count = -1);
  LoopbackPeer& Do(std::function<void()> action);  // runs `action` on the peer thread

  // Runs the script on the peer's thread.
  void Start();
  // Waits until the script has ended; false on time-out.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
  bool Done() const { return done_.load(); }

  // What was received (copies; safe while the script runs).
  std::vector<PeerFrame> Frames() const;
  std::vector<std::string> Errors() const;
  int Connections() const { return connections_.load(); }
  // Every byte received on connection i, in order.
  std::string Received(int connection) const;
  // Bytes received on the current connection since its last frame ended,
  // e.g. a partial frame before the client closed.
  std::string Leftover() const;

  // Helpers for scripts: a whole frame for `body` (level 1), a header alone.
  static std::string MakeFrame(const std::string& body);
  static std::string MakeHeader(uint32_t magic, uint32_t reserved, uint32_t packedSize, uint32_t dataSize);
  static std::string Deflate(const std::string& data, int level = 1);
  static std::optional<std::string> Inflate(const std::string& data, size_t expectedSize);

 private:
  struct Step {
    std::function<bool()> run;  // false: the script fails and ends
  };
  void RunScript();
  bool AcceptOne();
  bool ReadSome(std::string& into, size_t want, bool allowClose, bool* closed);
  bool ReadFrame(PeerFrame& frame, bool allowCloseAtStart, bool* closed);
  bool SendAll(const std::string& data);
  void CloseCurrent(bool reset);
  void Fail(const std::string& text);
  bool Stopping() const { return stop_.load(); }

  int listenFd_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::chrono::milliseconds stepTimeout_{10000};
  std::vector<Step> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable doneCv_;
  std::vector<PeerFrame> frames_;
  std::vector<std::string> errors_;
  std::vector<std::string> received_;
  std::string pending_;  // bytes read but not yet consumed as a frame
};
