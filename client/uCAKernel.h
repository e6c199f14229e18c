// The process-wide broker client and the routine that points it at the
// configured server.
//
// Initialize_uCAKernel (start-up, VKTStartup.h) creates the broker client
// (host "127.0.0.1", port 6666, not connected); Finalize_uCAKernel frees it,
// closing an open connection. Main thread only.
#pragma once

#include "ORB/kxORBClient.h"

// The broker client; created first if none exists.
TkxORBClient* ORB();

// Sets the broker client's host to the runtime's NodeServer and its port to
// NodePort (changes close an open connection), then connects (with the
// connection announcement) unless the connection is open. Answers True when
// connected. Never raises and shows nothing: a port text that is no integer,
// a port outside 1..65535, a failed connect or announcement all answer
// False, with what the steps before the failure set kept (a bad port text
// leaves the host taken over and the port as it was).
bool ConnectServer();

void Initialize_uCAKernel();
void Finalize_uCAKernel();
