#include "tests/TestUtil.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "twinsweep-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so that removal cannot fail on a test's permission changes.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

void SetMTime(const std::string& path, std::int64_t seconds) {
    timeval tv[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (utimes(path.c_str(), tv) != 0) throw std::runtime_error("utimes failed");
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
    if (const char* v = std::getenv(name.c_str())) old_ = v;
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

void LoopSync::Synchronize(const std::function<void()>& call) {
    bool done = false;
    std::unique_lock lock(m_);
    queue_.emplace_back(&call, &done);
    cv_.notify_all();
    cv_.wait(lock, [&] { return done; });
}

void LoopSync::PumpUntil(const std::function<bool()>& finished) {
    std::unique_lock lock(m_);
    while (!finished()) {
        cv_.wait(lock, [&] { return !queue_.empty(); });
        auto [call, done] = queue_.front();
        queue_.pop_front();
        lock.unlock();
        (*call)();
        lock.lock();
        *done = true;
        cv_.notify_all();
    }
}

}  // namespace testutil
