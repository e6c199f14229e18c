// The process-wide message dialog component. Created by
// Initialize_VKTDialog (start-up, see VKTStartup.h) with no owner, font
// "宋体" of height 15 pixels (the button font keeps 11 points), and freed by
// Finalize_VKTDialog. Both run once however often they are called in pairs.
#pragma once

#include "client/vktMsgDlg.h"

extern TMessageDlg* MessageDialog;

void Initialize_VKTDialog();
void Finalize_VKTDialog();
