/*
 * Passes a newly set login context on to the form's handler and switches a panel between its flat
 * tinted and its raised look.
 */
#include "shell/VKTClientCLX.h"

#include <QColor>
#include <QPalette>

namespace {

// The background of a panel in the shell's style.
const QColor kVKTPanelColor(0xE4, 0xEC, 0xF5);

}  // namespace

void TVKTCSnapIn::SetContext(std::string text) {
  context_ = std::move(text);
  if (OnContextChange) OnContextChange(this);
}

TVKTPanel::TVKTPanel(const std::string& name, QWidget* parent) : TPanel(name, parent) {}

void TVKTPanel::SetVKTStyle(bool on) {
  vkt_style_ = on;
  if (on) {
    setFrameShape(QFrame::NoFrame);
    QPalette p = palette();
    p.setColor(QPalette::Window, kVKTPanelColor);
    setPalette(p);
    // Qt fills the panel with the palette's Window colour only when this is on.
    setAutoFillBackground(true);
  } else {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setPalette(QPalette());
    setAutoFillBackground(false);
  }
}
