// For headless runs of forms: answers every message box that comes up while
// the watcher lives (pressing its default button) and keeps the texts, so
// that code which shows modal boxes can run without a person at the screen.
// A box that carries the dynamic property kScriptedBoxProperty (set true)
// is answered by whoever set it, and the watcher leaves it alone.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <string>
#include <vector>

class TMessageBoxWatcher : public QObject {
 public:
  static constexpr const char* kScriptedBoxProperty = "vktScriptedBox";

  struct Box {
    QMessageBox::Icon icon;
    std::string title;
    std::string text;
  };

  TMessageBoxWatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start();
  }

  const std::vector<Box>& Boxes() const { return boxes_; }
  // The texts of the boxes seen so far, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Box& b : boxes_) out.push_back(b.text);
    return out;
  }
  void Clear() { boxes_.clear(); }

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property(kScriptedBoxProperty).toBool()) return;
    boxes_.push_back({box->icon(), box->windowTitle().toStdString(), box->text().toStdString()});
    QAbstractButton* button = box->defaultButton();
    if (!button) button = box->escapeButton();
    if (button) {
      button->click();
    } else {
      box->done(0);
    }
  }

  QTimer timer_;
  std::vector<Box> boxes_;
};
