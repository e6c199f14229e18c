// The export when the file system says no: a folder that cannot take the
// workbook, a disk that fills up while the workbook is written; and the
// report's identity file when a folder stands in its place.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <fstream>
#include <string>
#include <vector>

#include "client/VKTContext.h"
#include "platform/db/DBClient.h"
#include "report/scExcelExport.h"
#include "report/uReportIdentity.h"
#include "testing/TempDir.h"

namespace {

// Rows whose workbook is far larger than a few kilobytes.
void FillRows(TClientDataSet& ds, int rows) {
  ds.FieldDefs().Add("NAME", ftString, 40);
  ds.FieldDefs().Add("QTY", ftInteger);
  ds.CreateDataSet();
  for (int i = 0; i < rows; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "售票%08x", static_cast<unsigned>(i) * 2654435761u);
    ds.AppendRecord({Variant(std::string(name)), Variant(int32_t(i))});
  }
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const QString& n : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden))
    names.push_back(n.toStdString());
  return names;
}

// Lowers the largest file size this process may write (a full disk as far
// as the writes are concerned: they fail with EFBIG) until destroyed.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool Ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ok_ = false;
};

TEST(ExportFaults, AFolderThatCannotTakeTheWorkbookIsNamedAndNothingIsLeft) {
  TestTempDir tmp;
  TClientDataSet ds;
  FillRows(ds, 3);
  const std::string plainFile = tmp.File("a-file");
  std::ofstream(plainFile) << "x";
  const std::string readOnly = tmp.File("read-only");
  ASSERT_EQ(mkdir(readOnly.c_str(), 0500), 0);

  std::vector<std::string> folders = {tmp.File("missing/folder"), plainFile, "/proc"};
  // Permissions do not bind the superuser; for it /proc stands for a folder
  // no one may write into.
  if (geteuid() != 0) folders.push_back(readOnly);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    TscExcelExport ex;
    ex.Dataset = &ds;
    ex.OutputFolder = folder;
    ex.Opener = [](const std::string&) { return true; };
    try {
      ex.ExportDataset();
      ADD_FAILURE() << "exported to " << ex.FileName();
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(FilesIn(tmp.Path()), std::vector<std::string>{"a-file"});
  EXPECT_TRUE(FilesIn(readOnly).empty());
}

TEST(ExportFaults, ADiskThatFillsUpLeavesNoHalfWrittenWorkbook) {
  TestTempDir tmp;
  TClientDataSet ds;
  FillRows(ds, 4000);
  TscExcelExport ex;
  ex.Dataset = &ds;
  ex.OutputFolder = tmp.Path();
  std::vector<std::string> opened;
  ex.ExcelVisible = true;
  ex.Opener = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  {
    TFileSizeLimit full(16 * 1024);
    ASSERT_TRUE(full.Ok());
    try {
      ex.ExportDataset();
      ADD_FAILURE() << "a workbook was reported written";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(tmp.Path()), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(opened.empty()) << "a workbook cut short was opened";
  EXPECT_TRUE(FilesIn(tmp.Path()).empty()) << FilesIn(tmp.Path())[0];

  // With room again the same export writes the whole workbook.
  ex.ExportDataset();
  ASSERT_EQ(opened.size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat(opened[0].c_str(), &st), 0);
  EXPECT_GT(st.st_size, 16 * 1024);
  EXPECT_EQ(FilesIn(tmp.Path()).size(), 1u);
}

TEST(SettingsFaults, AFolderInPlaceOfTheIdentityFileCountsAsNoFile) {
  TestTempDir tmp;
  const std::string path = tmp.File("Tallyrun.ini");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  TVKTContext ctx;
  ctx.SetLoginNodeCode("05");
  LoadReportIdentity(ctx, path);
  EXPECT_EQ(ctx.AsString(), TVKTContext().AsString());
}

}  // namespace
