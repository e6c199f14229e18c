/*
 * Pins down two behaviours of the shell controls: the snap-in stores and reports a context
 * synchronously, and the panel's style switch can be undone. Both tests work on bare objects,
 * without a plug-in form.
 */
#include "shell/VKTClientCLX.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SnapInTest, SetContextStoresTheTextAndFiresBeforeItReturnsAlsoWhenUnchanged) {
  // Owns snap_in, which is looked up in it by name at the end.
  TComponent form;
  auto* snap_in = new TVKTCSnapIn(&form);
  snap_in->SetName("SnapIn");
  EXPECT_FALSE(snap_in->Active());
  EXPECT_EQ(snap_in->Context(), "");

  std::vector<std::string> seen;
  snap_in->OnContextChange = [&](TVKTCSnapIn* sender) {
    EXPECT_EQ(sender, snap_in);
    seen.push_back(sender->Context());
  };
  const std::string context = "01\r\nKWTF\r\n0001\r\n";
  snap_in->SetContext(context);
  // Exactly one call so far, made before SetContext returned.
  ASSERT_EQ(seen, std::vector<std::string>{context});
  snap_in->SetContext(context);
  EXPECT_EQ(seen.size(), 2u);
  snap_in->SetContext("");
  EXPECT_EQ(seen.back(), "");

  // A failing handler leaves SetContext; the text is held all the same.
  snap_in->OnContextChange = [](TVKTCSnapIn*) { throw Exception("错误的操作上下文!"); };
  EXPECT_THROW(snap_in->SetContext("bad"), Exception);
  EXPECT_EQ(snap_in->Context(), "bad");

  // Without a handler the text is only stored.
  snap_in->OnContextChange = nullptr;
  snap_in->SetContext(context);
  EXPECT_EQ(snap_in->Context(), context);
  EXPECT_EQ(form.FindComponent("SnapIn"), snap_in);
}

TEST(ShellControlsTest, PanelStyleSwitchGivesAFlatTintedPanel) {
  TVKTPanel panel("Panel1", nullptr);
  EXPECT_FALSE(panel.VKTStyle());
  EXPECT_EQ(panel.frameShape(), QFrame::Panel);
  // Kept as the reference: the tint must differ from it, and switching the style off must bring it
  // back.
  const QColor plain = panel.palette().color(QPalette::Window);
  panel.SetVKTStyle(true);
  EXPECT_TRUE(panel.VKTStyle());
  EXPECT_EQ(panel.frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(panel.autoFillBackground());
  EXPECT_NE(panel.palette().color(QPalette::Window), plain);
  panel.SetVKTStyle(false);
  EXPECT_EQ(panel.frameShape(), QFrame::Panel);
  EXPECT_EQ(panel.palette().color(QPalette::Window), plain);
}

}  // namespace
