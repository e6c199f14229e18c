/*
 * Makes remote calls over one TCP connection, using a single transport buffer for both the request
 * and its reply. BeginCall writes the header and the caller adds the arguments; Invoke connects if
 * needed and sends; GetReply checks the reply and leaves the buffer at the result; EndCall
 * finishes with another flush. A proxy borrows its client and shares its transport and
 * environment, so calls on one client must not overlap.
 */
#include "ORB/kxORBClient.h"

#include <new>

TkxORBClient::TkxORBClient()
    : connection_(std::make_unique<TIdTCPClient>()),
      transport_(std::make_unique<TkxTransport>()),
      environment_(std::make_unique<TkxORBEnvironment>()) {
  transport_->SetConnection(connection_.get());
  environment_->Reset();
  transport_->SetFrameTimeout(kDefaultReadTimeout);
  connection_->ConnectTimeout = kDefaultConnectTimeout;
  // The setters disconnect and then write to connection_, so it must already exist.
  SetHost("127.0.0.1");
  SetPort(6666);
}

TkxORBClient::~TkxORBClient() {
  // The transport goes first because it was given a raw pointer to the connection.
  transport_.reset();
  connection_.reset();  // closes an open connection
  environment_.reset();
}

void TkxORBClient::SetHost(const std::string& host) {
  if (host == host_) return;
  host_ = host;
  SetConnected(false);
  connection_->Host = host;
}

void TkxORBClient::SetPort(int32_t port) {
  if (port == port_) return;
  port_ = port;
  SetConnected(false);
  connection_->Port = port;
}

void TkxORBClient::SetConnected(bool value) {
  if (!value) {
    connection_->Disconnect();
    connected_ = false;
    return;
  }
  try {
    if (!connection_->Connected()) {
      connection_->Connect();
      environment_->Info().ClientAddress = connection_->LocalAddress();
      Announce();
    }
  } catch (const EIdException&) {
    throw EkxConnectionError(kxTextCannotConnect);
  } catch (const Exception& e) {
    throw Exception(e.Message());
  } catch (const std::bad_alloc&) {
    throw Exception("Out of memory");
  }
  connected_ = true;
}

void TkxORBClient::Announce() {
  // A separate transport is needed here: Invoke connects while the shared buffer already holds the
  // request.
  TkxTransport announce;
  environment_->NewConnectionId();
  announce.SetConnection(connection_.get());
  announce.SetReading(false);
  TkxDataBuffer& b = announce.Buffer();
  b.WriteSmallInt(ORBVersion);
  b.WriteSmallInt(MsgAnnounce);
  environment_->WriteTo(b);
  announce.Flush();
}

TkxORBProxy::TkxORBProxy(TkxORBClient* client) : client_(client) { Assert(client != nullptr, "ORB\\kxORBClient", 198); }

TkxORBProxy::~TkxORBProxy() { client_ = nullptr; }

TkxDataBuffer& TkxORBProxy::BeginCall(const std::string& interfaceName, const std::string& methodName) {
  TkxTransport& t = client_->Transport();
  t.SetReading(false);
  TkxDataBuffer& b = t.Buffer();
  b.WriteSmallInt(ORBVersion);
  b.WriteSmallInt(MsgRequest);
  client_->Environment().WriteTo(b);
  b.WriteString(interfaceName);
  b.WriteString(methodName);
  return b;
}

void TkxORBProxy::Invoke() {
  client_->SetConnected(true);
  client_->Transport().Flush();
}

TkxDataBuffer& TkxORBProxy::GetReply() {
  TkxTransport& t = client_->Transport();
  t.SetReading(true);
  TkxDataBuffer& b = t.Buffer();
  if (b.ReadSmallInt() != ORBVersion) throw EkxRemoteException(kxTextWrongVersion);
  // An exception reply has its message right after the kind, with no environment before it.
  if (b.ReadSmallInt() == MsgException) throw EkxRemoteException(b.ReadString());
  client_->Environment().ReadFrom(b);
  return b;
}

void TkxORBProxy::EndCall() { client_->Transport().Flush(); }

Variant TkxORBProxy::InvokeForResult() {
  Invoke();
  Variant result;
  GetReply().ReadOleVariant(result);
  // The result is read out before this flush, while the reply is still in the buffer.
  EndCall();
  return result;
}
