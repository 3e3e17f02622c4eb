// Helpers shared by the tests.
#pragma once

#include <string>

// A fresh directory under the system's temporary area, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Points the native settings store at a private directory for one test.
class ScopedConfigDir {
  public:
    ScopedConfigDir();
    ~ScopedConfigDir();
    const std::string &path() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::string old_;
    bool had_old_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
