// The data pipe's broker classes:
//  - TTPDBPipe_proxy / TTPDBPipe: the client side, one remote call per
//    operation on a broker client (the proxy does not own the client);
//  - TTPDBPipe_stub: decodes a request on the server side, drives a servant
//    and writes the reply;
//  - TTPDBPipe_serv: base of the servants; its operations raise
//    EAbstractError until a working servant overrides them.
// Initialize_TPDBPipe registers the stub under "ITPDBPipe" (start-up,
// VKTStartup.h).
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "ORB/kxORBServer.h"
#include "client/TPDBPipe_int.h"

class TTPDBPipe_proxy : public TkxORBProxy, public ITPDBPipe {
 public:
  // Raises EAssertionFailed without a client.
  explicit TTPDBPipe_proxy(TkxORBClient* client) : TkxORBProxy(client) {}

  // Sends A and the bytes of B (empty unless B is an array of bytes).
  Variant SetData(const std::string& a, const Variant& b) override;
  Variant GetData(const std::string& context, const std::string& sql) override;

  // The bytes that SetData sends for B: the elements of the first
  // dimension of an array of bytes; empty for any other value.
  static std::string ByteString(const Variant& b);
};

// The class that accessors create.
class TTPDBPipe : public TTPDBPipe_proxy {
 public:
  using TTPDBPipe_proxy::TTPDBPipe_proxy;
};

class TTPDBPipe_serv : public TkxORBServant, public ITPDBPipe {
 public:
  Variant SetData(const std::string& a, const Variant& b) override;
  Variant GetData(const std::string& context, const std::string& sql) override;
};

class TTPDBPipe_stub : public TkxORBStub {
 public:
  // "SetData" and "GetData", compared exactly; anything else raises
  // EkxRemoteException "<Interface.Operation> 未被实现!".
  void Execute(const std::string& interfaceName, const std::string& operationName) override;

 private:
  void SetData();
  void GetData();
};

void Initialize_TPDBPipe();
