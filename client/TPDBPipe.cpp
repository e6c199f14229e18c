/*
 * Carries the ITPDBPipe calls SetData and GetData over the ORB. The proxy writes the arguments
 * into a request and returns the invoked result; the stub picks the operation by name, reads the
 * arguments, calls a servant and writes its Variant to the reply. Both sides must keep the same
 * argument order and string kinds, raw for the bytes of SetData.
 */
#include "client/TPDBPipe.h"

#include <algorithm>

std::string TTPDBPipe_proxy::ByteString(const Variant& b) {
  // Anything but a by-value byte array is sent as an empty string.
  if (!b.IsArray() || (b.VarType() & varTypeMask) != varByte || (b.VarType() & varByRef) != 0) return {};
  const TSafeArray* a = b.Array();
  if (a == nullptr || a->cDims == 0 || a->rgsabound.empty() || !a->HasData()) return {};
  // Bound records are in descriptor order: the first dimension is the last.
  const size_t n = a->rgsabound.back().cElements;
  if (n == 0) return {};
  return std::string(reinterpret_cast<const char*>(a->Data()), std::min(n, a->DataSize()));
}

Variant TTPDBPipe_proxy::SetData(const std::string& a, const Variant& b) {
  TkxDataBuffer& buffer = BeginCall("ITPDBPipe", "SetData");
  buffer.WriteString(a);
  buffer.WriteRawString(ByteString(b));
  return InvokeForResult();
}

Variant TTPDBPipe_proxy::GetData(const std::string& context, const std::string& sql) {
  TkxDataBuffer& buffer = BeginCall("ITPDBPipe", "GetData");
  buffer.WriteString(context);
  buffer.WriteString(sql);
  return InvokeForResult();
}

// The base servant only throws; a working one overrides both operations.
Variant TTPDBPipe_serv::SetData(const std::string&, const Variant&) { throw EAbstractError(); }

Variant TTPDBPipe_serv::GetData(const std::string&, const std::string&) { throw EAbstractError(); }

void TTPDBPipe_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "SetData")
    SetData();
  else if (operationName == "GetData")
    GetData();
  else
    TkxORBStub::Execute(interfaceName, operationName);
}

void TTPDBPipe_stub::SetData() {
  auto servant = CreateServant<TTPDBPipe_serv>();
  TkxDataBuffer& in = RequestBuffer();
  const std::string a = in.ReadString();
  const std::string s = in.ReadRawString();
  // Empty bytes reach the servant as Null, so it cannot tell an empty array from a value that was
  // no byte array.
  const Variant b = s.empty() ? Variant::Null() : Variant::FromBytes(s.data(), s.size());
  EndRequest();
  const Variant r = servant->SetData(a, b);
  BeginReply().WriteOleVariant(r);
  SendReply();
}

void TTPDBPipe_stub::GetData() {
  auto servant = CreateServant<TTPDBPipe_serv>();
  TkxDataBuffer& in = RequestBuffer();
  const std::string context = in.ReadString();
  const std::string sql = in.ReadString();
  EndRequest();
  const Variant r = servant->GetData(context, sql);
  BeginReply().WriteOleVariant(r);
  SendReply();
}

void Initialize_TPDBPipe() { RegisterORBStub("ITPDBPipe", TkxORBStubClassOf<TTPDBPipe_stub>()); }
