// Start-up and shutdown of the client units, in one place.
//
// VKTInitialize runs the units' start-up work in dependency order:
//   1. client data set and package manager units   (nothing to do)
//   2. VKTConnect, VKTClientConfig                 create their lists
//      VKTClientSnapIn                             (nothing to do)
//   3. VKTClientRuntime                            (runtime made on first use)
//   4. uCAKernel                                   creates the broker client
//                                                  (127.0.0.1, port 6666)
//   5. kxORBServer                                 creates the stub registry
//   6. TPSecurity                                  registers "ITPSecurity"
//   7. VKTDialog                                   creates MessageDialog
//                                                  (宋体, height 15)
//   8. TPDBPipe                                    registers "ITPDBPipe"
//   9. uCADBPipe                                   (nothing to do)
//  10. VKTNodeSettings                             (loader made on first use)
// VKTFinalize runs the shutdown work in reverse: the settings loader, the
// global dialog, the stub registry's entries, the broker client (closing
// its connection), the runtime, the snap-in object and the lists.
//
// Calls nest: only the first VKTInitialize and the matching last
// VKTFinalize act. A program creates a TVKTUnits object first thing in
// main and keeps it until main returns (the QApplication may be created
// before or after it).
#pragma once

void VKTInitialize();
void VKTFinalize();

class TVKTUnits {
 public:
  TVKTUnits() { VKTInitialize(); }
  ~TVKTUnits() { VKTFinalize(); }
  TVKTUnits(const TVKTUnits&) = delete;
  TVKTUnits& operator=(const TVKTUnits&) = delete;
};
