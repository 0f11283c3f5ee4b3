// A small file system that fills up, for tests of what a full disk does to a file being written.
#pragma once

#include <filesystem>
#include <string>

#include "support/rig.h"

namespace tarvo::test {

// Of `kilobytes`, the test's own, mounted at TempDir() / `name` for as long as it lives.
class SmallDisk {
 public:
  SmallDisk(const char* name, int kilobytes) : folder_(TempDir() / name) {
    std::filesystem::create_directory(folder_);
    LinuxOutput("mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs " +
                Quoted(folder_));
  }
  ~SmallDisk() { RunLinux("umount " + Quoted(folder_)); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace tarvo::test
