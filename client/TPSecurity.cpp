/*
 * Serves the security operations. Execute matches the name and calls a private method, which
 * creates the servant, reads the strings, ends the request, runs the servant and writes the reply.
 * The servant runs before BeginReply, so an exception from it leaves no reply begun.
 */
#include "client/TPSecurity.h"

Variant TTPSecurity_serv::Login(const std::string&, const std::string&) { throw EAbstractError(); }

void TTPSecurity_serv::Logout(const std::string&) { throw EAbstractError(); }

Variant TTPSecurity_serv::GetModules(const std::string&) { throw EAbstractError(); }

void TTPSecurity_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "Login")
    Login();
  else if (operationName == "Logout")
    Logout();
  else if (operationName == "GetModules")
    GetModules();
  else
    TkxORBStub::Execute(interfaceName, operationName);
}

void TTPSecurity_stub::Login() {
  auto servant = CreateServant<TTPSecurity_serv>();
  TkxDataBuffer& in = RequestBuffer();
  // Separate statements keep the wire order; as arguments of one call the two reads could run in
  // either order.
  const std::string first = in.ReadString();
  const std::string second = in.ReadString();
  EndRequest();
  const Variant r = servant->Login(first, second);
  BeginReply().WriteOleVariant(r);
  SendReply();
}

void TTPSecurity_stub::Logout() {
  auto servant = CreateServant<TTPSecurity_serv>();
  const std::string one = RequestBuffer().ReadString();
  EndRequest();
  servant->Logout(one);
  // Logout has no result, so nothing is appended here.
  BeginReply();
  SendReply();
}

void TTPSecurity_stub::GetModules() {
  auto servant = CreateServant<TTPSecurity_serv>();
  const std::string one = RequestBuffer().ReadString();
  EndRequest();
  const Variant r = servant->GetModules(one);
  BeginReply().WriteOleVariant(r);
  SendReply();
}

void Initialize_TPSecurity() { RegisterORBStub("ITPSecurity", TkxORBStubClassOf<TTPSecurity_stub>()); }
