#include "client/VKTDialog.h"

TMessageDlg* MessageDialog = nullptr;

namespace {
int initCount = 0;
}

void Initialize_VKTDialog() {
  if (initCount++ != 0) return;
  MessageDialog = new TMessageDlg(nullptr);
  MessageDialog->Font().SetName("宋体");
  MessageDialog->Font().SetHeight(15);
}

void Finalize_VKTDialog() {
  if (initCount == 0 || --initCount != 0) return;
  delete MessageDialog;
  // Cleared so that nothing can reach the freed component.
  MessageDialog = nullptr;
}
