/*
 * Drives a two-page control by code and by a real mouse click, checking that index, active page
 * and tab text agree, and that freeing a page removes its tab.
 */
#include "platform/forms/ComCtrls.h"

#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(PageControlTest, PagesSwitchByCodeAndByAClickOnTheirTab) {
  TPageControl pages("PageControl1", nullptr);
  auto* by_order = new TTabSheet("TabSheet1", "按照订单信息查询", &pages);
  auto* by_seat = new TTabSheet("TabSheet2", "按照座位信息查询", &pages);
  ASSERT_EQ(pages.PageCount(), 2);
  EXPECT_EQ(pages.Pages(1), by_seat);
  EXPECT_EQ(pages.Pages(2), nullptr);
  EXPECT_EQ(by_seat->PageIndex(), 1);
  EXPECT_EQ(by_order->Caption(), "按照订单信息查询");
  EXPECT_EQ(pages.ActivePage(), by_order);
  EXPECT_EQ(pages.ActivePageIndex(), 0);

  pages.SetActivePage(by_seat);
  EXPECT_EQ(pages.ActivePageIndex(), 1);
  pages.SetActivePageIndex(0);
  EXPECT_EQ(pages.ActivePage(), by_order);
  pages.SetActivePageIndex(7);  // ignored
  pages.SetActivePage(nullptr);
  EXPECT_EQ(pages.ActivePage(), by_order);

  pages.resize(400, 300);
  pages.show();
  // The tab bar needs its layout before tabRect gives a place to click, so the window must be
  // shown first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages));
  QTabBar* bar = pages.findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(pages.ActivePage(), by_seat);

  by_seat->SetCaption("座位");
  EXPECT_EQ(bar->tabText(1), QStringLiteral("座位"));
  // Freeing the active page makes the remaining one active.
  delete by_seat;
  EXPECT_EQ(pages.PageCount(), 1);
  EXPECT_EQ(pages.ActivePage(), by_order);
}

}  // namespace
