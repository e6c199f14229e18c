/*
 * Adds named tab sheets and checked page switching to Qt's tab widget; a sheet keeps no index or
 * caption of its own but asks its page control each time.
 */
#include "platform/forms/ComCtrls.h"

TTabSheet::TTabSheet(const std::string& name, const std::string& caption, TPageControl* page_control)
    : QWidget(nullptr), page_control_(page_control) {
  setObjectName(QString::fromStdString(name));
  // addTab makes the page control the parent, which then frees the page. Without a control the
  // caption isn't kept.
  if (page_control_) page_control_->addTab(this, QString::fromStdString(caption));
}

std::string TTabSheet::Caption() const {
  const int index = PageIndex();
  return index >= 0 ? page_control_->tabText(index).toStdString() : std::string();
}

void TTabSheet::SetCaption(const std::string& caption) {
  const int index = PageIndex();
  if (index >= 0) page_control_->setTabText(index, QString::fromStdString(caption));
}

int TTabSheet::PageIndex() const { return page_control_ ? page_control_->indexOf(const_cast<TTabSheet*>(this)) : -1; }

TPageControl::TPageControl(const std::string& name, QWidget* parent) : QTabWidget(parent) {
  setObjectName(QString::fromStdString(name));
}

// The cast gives nullptr for a plain widget added as a tab, as for a bad index.
TTabSheet* TPageControl::Pages(int index) const { return qobject_cast<TTabSheet*>(widget(index)); }

TTabSheet* TPageControl::ActivePage() const { return qobject_cast<TTabSheet*>(currentWidget()); }

void TPageControl::SetActivePage(TTabSheet* page) {
  const int index = page ? indexOf(page) : -1;
  if (index >= 0) setCurrentIndex(index);
}

void TPageControl::SetActivePageIndex(int index) {
  if (index >= 0 && index < count()) setCurrentIndex(index);
}
