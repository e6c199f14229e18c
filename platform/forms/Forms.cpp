#include "platform/forms/Forms.h"

#include <QCursor>
#include <QFont>
#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace {

const char kUnknownFailure[] = "发生未知错误。";

QWidget* DialogParent() {
  QWidget* parent = QApplication::activeModalWidget();
  if (!parent) parent = QApplication::activeWindow();
  return parent;
}

QString AppTitle() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Tallyrun") : name;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  InstallFontSubstitutes();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleCurrentException();
    return true;
  }
}

void ShowException(const std::exception& e) {
  QMessageBox::critical(DialogParent(), AppTitle(), QString::fromUtf8(e.what()));
}

void HandleCurrentException() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    try {
      ShowException(e);
    } catch (...) {
    }
  } catch (...) {
    try {
      QMessageBox::critical(DialogParent(), AppTitle(), QString::fromUtf8(kUnknownFailure));
    } catch (...) {
    }
  }
}

void RunHandler(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (...) {
    HandleCurrentException();
  }
}

void ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, AppTitle(), QString::fromStdString(text), QMessageBox::Ok,
                  DialogParent());
  box.exec();
}

THourglassCursor::THourglassCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

THourglassCursor::~THourglassCursor() { QApplication::restoreOverrideCursor(); }

void InstallFontSubstitutes() {
  const QString song = QStringLiteral("Noto Serif CJK SC");
  if (QFont::substitute(QStringLiteral("宋体")) == song) return;
  QFont::insertSubstitution(QStringLiteral("宋体"), song);
  QFont::insertSubstitution(QStringLiteral("SimSun"), song);
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"));
}

void SetFont(QWidget* widget, const std::string& family, int pixel_height) {
  QFont font = widget->font();
  font.setFamily(QString::fromStdString(family));
  font.setPixelSize(pixel_height);
  widget->setFont(font);
}
