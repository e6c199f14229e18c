/*
 * Locates the identity file next to the executable and leaves its reading to LoadContextSection,
 * with a label for messages.
 */
#include "report/uReportIdentity.h"

#include <QCoreApplication>
#include <QString>

#include "client/VKTContextIni.h"

std::string ReportIdentityFileName() {
  return QCoreApplication::applicationDirPath().toStdString() + "/" + kReportIdentityFile;
}

void LoadReportIdentity(TVKTContext& context, const std::string& path) {
  LoadContextSection(context, path, kReportIdentitySection, "操作身份文件");
}
