// The broker client: one TCP connection to the application server, the
// transport that carries every request and reply on it, and the
// environment block; and the base class of every service proxy.
//
// A remote call (on one thread, one at a time):
//   TkxDataBuffer& b = proxy.BeginCall("ITPDBPipe", "GetData");
//   b.WriteString(context); b.WriteString(sql);
//   proxy.Invoke();                       // connects and announces if needed
//   proxy.GetReply().ReadOleVariant(result);
//   proxy.EndCall();
//
// Time-outs: connecting waits at most ConnectTimeout (10 s by default),
// and fails with EkxConnectionError "无法连接服务器!" when it passes. A
// reply must have arrived whole within ReadTimeout (60 s by default, 0 = no
// limit) of the moment GetReply starts to wait for it, however its bytes
// trickle in (the transport's FrameTimeout). An expiry is a socket
// failure: the connection is closed and the call fails with EkxException
// "无法连接服务器!".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ORB/kxORBCore.h"
#include "ORB/kxORBEnv.h"
#include "platform/net/TcpClient.h"

class TkxORBClient {
 public:
  static constexpr int kDefaultReadTimeout = 60000;  // ms
  static constexpr int kDefaultConnectTimeout = TIdTCPClient::kDefaultConnectTimeout;

  // Host "127.0.0.1", port 6666, not connected, environment reset.
  TkxORBClient();
  ~TkxORBClient();  // closes an open connection
  TkxORBClient(const TkxORBClient&) = delete;
  TkxORBClient& operator=(const TkxORBClient&) = delete;

  const std::string& Host() const noexcept { return host_; }
  // A different value (compared exactly) closes the connection.
  void SetHost(const std::string& host);
  int32_t Port() const noexcept { return port_; }
  void SetPort(int32_t port);

  // The last value assigned with success, not a live socket state.
  bool Connected() const noexcept { return connected_; }
  // True: connects and announces unless the socket is open; a socket
  // failure raises EkxConnectionError "无法连接服务器!", any other failure
  // a plain Exception with its text. False: disconnects.
  void SetConnected(bool value);

  // The deadline of a whole reply, in ms (0: none).
  int ReadTimeout() const noexcept { return transport_->FrameTimeout(); }
  void SetReadTimeout(int milliseconds) noexcept { transport_->SetFrameTimeout(milliseconds); }
  int ConnectTimeout() const noexcept { return connection_->ConnectTimeout; }
  void SetConnectTimeout(int milliseconds) noexcept { connection_->ConnectTimeout = milliseconds; }

  TIdTCPClient& Connection() noexcept { return *connection_; }
  TkxTransport& Transport() noexcept { return *transport_; }
  TkxORBEnvironment& Environment() noexcept { return *environment_; }

  // Sends the connection announcement (new ConnectionId, then version,
  // kind 32767 and the environment block) through a temporary transport.
  void Announce();

 private:
  std::unique_ptr<TIdTCPClient> connection_;
  std::unique_ptr<TkxTransport> transport_;
  int32_t port_ = 0;
  std::string host_;
  bool connected_ = false;
  std::unique_ptr<TkxORBEnvironment> environment_;
};

// Base of every service proxy; bound to one client, which it does not own.
class TkxORBProxy {
 public:
  // Raises EAssertionFailed (ORB\kxORBClient, line 198) without a client.
  explicit TkxORBProxy(TkxORBClient* client);
  virtual ~TkxORBProxy();
  TkxORBProxy(const TkxORBProxy&) = delete;
  TkxORBProxy& operator=(const TkxORBProxy&) = delete;

  TkxORBClient* Client() const noexcept { return client_; }

  // Empties the buffer and writes version, kind 0, the environment as it
  // stands now and the two names; answers the buffer for the arguments.
  TkxDataBuffer& BeginCall(const std::string& interfaceName, const std::string& methodName);
  // Connects if needed, then sends the request.
  void Invoke();
  // Receives the reply, checks version (EkxRemoteException
  // "ORB的版本不对, 应为V3.0!") and kind (an exception reply raises
  // EkxRemoteException with the server's text), replaces the environment
  // and answers the buffer positioned at the first result.
  TkxDataBuffer& GetReply();
  // Empties the buffer after the results were read.
  void EndCall();
  // The usual end of a call with one result: Invoke, GetReply, the result
  // read as an OLE variant, EndCall.
  Variant InvokeForResult();

 private:
  TkxORBClient* client_;
};
