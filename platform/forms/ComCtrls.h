// A page control: tab sheets with captions, one shown at a time, chosen by
// the clerk's click on its tab or by code.
#pragma once

#include <QTabWidget>
#include <string>

class TPageControl;

// A page of a page control; its caption is the text of its tab. It adds
// itself as the last page of `page_control` and leaves it when freed.
class TTabSheet : public QWidget {
  Q_OBJECT

 public:
  TTabSheet(const std::string& name, const std::string& caption, TPageControl* page_control);

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  TPageControl* PageControl() const { return page_control_; }
  // 0-based position among the pages; -1 when in none.
  int PageIndex() const;

 private:
  TPageControl* page_control_;
};

class TPageControl : public QTabWidget {
  Q_OBJECT

 public:
  TPageControl(const std::string& name, QWidget* parent);

  int PageCount() const { return count(); }
  // nullptr out of range.
  TTabSheet* Pages(int index) const;
  // The page shown (nullptr when there is none).
  TTabSheet* ActivePage() const;
  // Shows `page`; a page of another control (or nullptr) is ignored.
  void SetActivePage(TTabSheet* page);
  // -1 when there is no page.
  int ActivePageIndex() const { return currentIndex(); }
  // Out of range is ignored.
  void SetActivePageIndex(int index);
};
