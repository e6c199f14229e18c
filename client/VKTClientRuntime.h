// The process's one client runtime: the runtime login context of the node,
// a client data set, a package manager, three string lists, and the node
// settings that the settings loader stores (VKTNodeSettings.h).
//
// ClientRuntime() creates it on first use; Finalize_VKTClientRuntime (at
// shutdown, VKTStartup.h) frees it. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/VKTPackageManager.h"
#include "platform/rtl/Classes.h"

class TVKTClientRuntime {
 public:
  // Creates, in this order, the context, the client data set, the package
  // manager and the three lists (none with an owner component).
  TVKTClientRuntime();
  // Frees the third, second and first list, then the client data set, the
  // context and the package manager.
  ~TVKTClientRuntime();
  TVKTClientRuntime(const TVKTClientRuntime&) = delete;
  TVKTClientRuntime& operator=(const TVKTClientRuntime&) = delete;

  TVKTContext* Context() const { return context_.get(); }
  TVKTClientDataSet* ClientDataSet() const { return clientDataSet_.get(); }
  TVKTPackageManager* PackageManager() const { return packageManager_.get(); }
  TStringList* List1() const { return list1_.get(); }
  TStringList* List2() const { return list2_.get(); }
  TStringList* List3() const { return list3_.get(); }

  const std::string& NodeConnect() const { return nodeConnect_; }
  void SetNodeConnect(std::string v) { nodeConnect_ = std::move(v); }
  const std::string& NodeIcon() const { return nodeIcon_; }
  void SetNodeIcon(std::string v) { nodeIcon_ = std::move(v); }
  const std::string& NodeName() const { return nodeName_; }
  void SetNodeName(std::string v) { nodeName_ = std::move(v); }
  // The host of the application server.
  const std::string& NodeServer() const { return nodeServer_; }
  void SetNodeServer(std::string v) { nodeServer_ = std::move(v); }
  // The server's port, as text.
  const std::string& NodePort() const { return nodePort_; }
  void SetNodePort(std::string v) { nodePort_ = std::move(v); }

 private:
  std::unique_ptr<TVKTContext> context_;
  std::unique_ptr<TVKTClientDataSet> clientDataSet_;
  std::unique_ptr<TVKTPackageManager> packageManager_;
  std::unique_ptr<TStringList> list1_;
  std::unique_ptr<TStringList> list2_;
  std::unique_ptr<TStringList> list3_;
  std::string nodeConnect_;
  std::string nodeIcon_;
  std::string nodeName_;
  std::string nodeServer_;
  std::string nodePort_;
};

// The one runtime; the first call creates it.
TVKTClientRuntime* ClientRuntime();

// Frees the runtime if it was created; a later ClientRuntime() creates a
// new one.
void Finalize_VKTClientRuntime();
