// The client accessor of a statement run on the server, and rows inserted
// into a table: the interface ITPDBPipe2, its broker proxy and TCADBPipe2,
// which makes a proxy on the process-wide broker client (uCAKernel's ORB())
// for each operation, calls it and frees it. Nothing is caught: failures
// reach the caller as the broker raised them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "ITPDBPipe2", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "ExecSQL": context (string), statement (string); reply: a null variant
//   "SetData": context (string), packet (packet), table (string); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class ITPDBPipe2 {
 public:
  virtual ~ITPDBPipe2() = default;
  // Runs the statement.
  virtual void ExecSQL(const std::string& context, const std::string& statement) = 0;
  // Inserts the packet's rows into the table, all or none; answers the number inserted.
  virtual Variant SetData(const std::string& context, const Variant& packet, const std::string& table) = 0;
};

class TTPDBPipe2_proxy : public TkxORBProxy, public ITPDBPipe2 {
 public:
  // Raises EAssertionFailed without a client.
  explicit TTPDBPipe2_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  void ExecSQL(const std::string& context, const std::string& statement) override;
  Variant SetData(const std::string& context, const Variant& packet, const std::string& table) override;
};

class TCADBPipe2 {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  void ExecSQL(const std::string& context, const std::string& statement);
  Variant SetData(const std::string& context, const Variant& packet, const std::string& table);
};
