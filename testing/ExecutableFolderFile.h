// A file beside the test program (where the programs look for their
// settings, such as VKTCLIENT.LIC), written for one test and removed after
// it. Test programs of one folder share that folder, so the file is held
// under a lock (flock on "<file>.lock") while the object lives.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

class ExecutableFolderFile {
 public:
  explicit ExecutableFolderFile(std::string path) : path_(std::move(path)) {
    const std::string lock = path_ + ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ExecutableFolderFile() {
    std::remove(path_.c_str());
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  ExecutableFolderFile(const ExecutableFolderFile&) = delete;
  ExecutableFolderFile& operator=(const ExecutableFolderFile&) = delete;

  const std::string& Path() const { return path_; }
  // Replaces the file's contents with `text`, as given (no conversion).
  void Write(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }

 private:
  std::string path_;
  int fd_ = -1;
};
