/*
 * Carries a statement or a packet of rows to the server as one broker request. Each accessor
 * method passes its arguments to a proxy of its own, which writes them in wire order and waits for
 * the reply.
 */
#include "shell/uCADBPipe2.h"

#include <memory>

#include "client/uCAKernel.h"

void TTPDBPipe2_proxy::ExecSQL(const std::string& context, const std::string& statement) {
  TkxDataBuffer& buffer = BeginCall("ITPDBPipe2", "ExecSQL");
  buffer.WriteString(context);
  buffer.WriteString(statement);
  // The reply is still read although it holds no value, because a failure on the server is raised
  // from this call.
  InvokeForResult();  // a null variant
}

Variant TTPDBPipe2_proxy::SetData(const std::string& context, const Variant& packet, const std::string& table) {
  TkxDataBuffer& buffer = BeginCall("ITPDBPipe2", "SetData");
  buffer.WriteString(context);
  buffer.WriteOleVariant(packet);
  // The table name goes last, after the packet.
  buffer.WriteString(table);
  return InvokeForResult();
}

TkxORBClient* TCADBPipe2::GetORB() { return ORB(); }

void TCADBPipe2::ExecSQL(const std::string& context, const std::string& statement) {
  const auto proxy = std::make_unique<TTPDBPipe2_proxy>(GetORB());
  proxy->ExecSQL(context, statement);
}

Variant TCADBPipe2::SetData(const std::string& context, const Variant& packet, const std::string& table) {
  const auto proxy = std::make_unique<TTPDBPipe2_proxy>(GetORB());
  return proxy->SetData(context, packet, table);
}
