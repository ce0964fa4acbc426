// The run's environment for tests: the real one (DefaultRunEnv), with any
// operation replaced by a function the test gives.  A replacement may pass
// on to `real` before or after doing its harm.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/run_env.h"

namespace backuptest {

class TFaultEnv : public backup::TRunEnv {
  public:
    backup::TRunEnv& real = backup::DefaultRunEnv();

    std::function<std::time_t()> now;
    std::function<int(std::string& pathTemplate)> createTemp;
    std::function<int(const std::string& temp, const std::string& path)> rename;
    std::function<int(const std::string& path)> unlink;
    std::function<int(const std::string& dir, std::vector<std::string>& names)> listFolder;

    // Every reading of the clock gives `t`.
    void FixClock(std::time_t t) {
        now = [t] { return t; };
    }

    std::time_t Now() override { return now ? now() : real.Now(); }
    int CreateTemp(std::string& pathTemplate) override {
        return createTemp ? createTemp(pathTemplate) : real.CreateTemp(pathTemplate);
    }
    int Rename(const std::string& temp, const std::string& path) override {
        return rename ? rename(temp, path) : real.Rename(temp, path);
    }
    int Unlink(const std::string& path) override {
        return unlink ? unlink(path) : real.Unlink(path);
    }
    int ListFolder(const std::string& dir, std::vector<std::string>& names) override {
        return listFolder ? listFolder(dir, names) : real.ListFolder(dir, names);
    }
    int FileSize(const std::string& path, uint64_t& size) override {
        return real.FileSize(path, size);
    }
    int Lock(const std::string& path, std::unique_ptr<TLock>& lock) override {
        return real.Lock(path, lock);
    }
};

}  // namespace backuptest
