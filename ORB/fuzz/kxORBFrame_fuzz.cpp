// Feeds arbitrary bytes to a transport as the frames a peer sends, over a
// socket pair, and reads every body it accepts as a reply would be read.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "ORB/kxORBCore.h"
#include "ORB/kxORBEnv.h"
#include "platform/net/TcpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // Most inputs fit the socket's buffer and are written at once; a thread
  // writes the rest of a larger one while the transport reads.
  size_t off = 0;
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  while (off < size) {
    const ssize_t n = ::send(fds[1], data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::thread writer;
  if (off < size) {
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
    writer = std::thread([&] {
      while (off < size) {
        const ssize_t n = ::send(fds[1], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(fds[1]);
    });
  } else {
    ::close(fds[1]);
  }
  TIdTCPServerConnection conn(fds[0]);
  TkxTransport transport;
  transport.SetConnection(&conn);
  transport.SetMaxBodySize(1u << 24);
  try {
    for (int frames = 0; frames < 8 && conn.Connected(); ++frames) {
      transport.SetReading(true);
      TkxDataBuffer& b = transport.Buffer();
      try {
        b.ReadSmallInt();
        if (b.ReadSmallInt() == -1) {
          b.ReadString();
        } else {
          TkxORBEnvironment env;
          env.Reset();
          env.ReadFrom(b);
          Variant v;
          b.ReadOleVariant(v);
        }
      } catch (const Exception&) {
        // A short or malformed body is a normal outcome here.
      }
    }
  } catch (const Exception&) {
    // Receive failures close the connection.
  }
  conn.Disconnect();
  if (writer.joinable()) writer.join();
  return 0;
}
