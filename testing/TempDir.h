// A temporary folder for one test, removed with everything in it when the
// object goes out of scope.
#pragma once

#include <QTemporaryDir>
#include <string>

class TestTempDir {
 public:
  TestTempDir() { dir_.setAutoRemove(true); }
  std::string Path() const { return dir_.path().toStdString(); }
  std::string File(const std::string& name) const { return Path() + "/" + name; }

 private:
  QTemporaryDir dir_;
};
