// What the policy tests share: a folder of their own under /tmp, files
// written into it, and a child process run as an ordinary user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace policy_test {

class Folder {
 public:
  Folder() {
    std::string tmpl = "/tmp/ringbak-policy-XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
    // Reached by the ordinary user the read-only cases run as.
    ::chmod(path_.c_str(), 0755);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = *this / name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    return p;
  }

  std::string read(const std::string& name) const {
    std::string out;
    std::FILE* f = std::fopen((*this / name).c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }

 private:
  std::string path_;
};

// Runs `body` in a child and gives its exit status (-1 when it did not exit).
// With `ordinary`, the child first becomes the user "nobody" when the tests
// run as root, so that file permissions hold for it; 77 when it cannot.
inline int in_child(const std::function<int()>& body, bool ordinary = false) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (ordinary && ::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0)
        ::_exit(77);
    }
    ::_exit(body());
  }
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

}  // namespace policy_test
