// The security service's stub and servant base. Initialize_TPSecurity
// registers the stub under "ITPSecurity" (start-up, VKTStartup.h).
#pragma once

#include <string>

#include "ORB/kxORBServer.h"
#include "client/TPSecurity_int.h"

// Base of the servants; its operations raise EAbstractError until a
// working servant overrides them.
class TTPSecurity_serv : public TkxORBServant, public ITPSecurity {
 public:
  Variant Login(const std::string& first, const std::string& second) override;
  void Logout(const std::string& one) override;
  Variant GetModules(const std::string& one) override;
};

class TTPSecurity_stub : public TkxORBStub {
 public:
  // "Login", "Logout", "GetModules", compared exactly; anything else raises
  // EkxRemoteException "<Interface.Operation> 未被实现!".
  void Execute(const std::string& interfaceName, const std::string& operationName) override;

 private:
  void Login();
  void Logout();
  void GetModules();
};

void Initialize_TPSecurity();
