// The spreadsheet export: worksheet names a workbook can hold, and the
// export when the file system says no (a folder that cannot take the
// workbook, a disk that fills up while it is written).
#include "report/scExcelExport.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/DBClient.h"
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

TEST(ValidWorksheetNameTest, RepairsOnlyWhatAWorkbookCannotHold) {
  struct Case {
    const char* given;
    const char* used;
  };
  const Case cases[] = {
      {"2024-05-01 ~ 2024-05-31", "2024-05-01 ~ 2024-05-31"},
      {" ~ ", " ~ "},
      {"2024-05-01 10:30:00 ~ 2024-05-31", "2024-05-01 10_30_00 ~ 2024-05-3"},
      {"a/b\\c?d*e[f]g:h", "a_b_c_d_e_f_g_h"},
      {"'quoted'", "_quoted_"},
      {"it's", "it's"},
      {"", "Sheet1"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二",
       "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(ValidWorksheetName(c.given), c.used);
    EXPECT_LE(WorksheetNameLength(ValidWorksheetName(c.given)), kMaxWorksheetNameChars);
  }
  EXPECT_EQ(WorksheetNameLength("售票 ~ 退票"), 7u) << "characters, not bytes";
}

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

}  // namespace
