#include "host/shell_pty.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <optional>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "pc/video.h"
#include "sim/virtual_clock.h"

namespace host {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied, since setenv may overwrite what getenv points to. If there was
    // none, old_ stays empty and the destructor unsets the name.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The run log's lines, as the record gives them.
struct Notes : pc::RecordSink {
  void write(const pc::RecordLine& line) override { lines.emplace_back(line.text); }
  std::vector<std::string> lines;
};

// The machine with a virtual clock and a typist: each batch of keys goes into
// the BIOS keyboard (which holds 15) once the shell's output shows its cue.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    m_.record().set_sink(&notes_);
    typist_ = m_.add_idle_hook([this] {
      bool typed = false;
      while (!batches_.empty()) {
        Batch& b = batches_.front();
        if (!b.cue.empty() && output_.find(b.cue) == std::string::npos) break;
        while (b.next < b.keys.size() && m_.keyboard().push(b.keys[b.next])) {
          ++b.next;
          typed = true;
        }
        if (b.next < b.keys.size()) break;
        batches_.erase(batches_.begin());
      }
      return typed;
    });
  }

  void type(const std::string& s, std::string cue = "") {
    std::vector<std::uint16_t> keys;
    // Enter carries its scan code 0x1C with the CR; other characters go in with scan code 0.
    for (char c : s) keys.push_back(c == '\r' ? 0x1C0D : static_cast<std::uint8_t>(c));
    type_keys(std::move(keys), std::move(cue));
  }
  void type_keys(std::vector<std::uint16_t> keys, std::string cue = "") {
    batches_.push_back({std::move(cue), std::move(keys), 0});
  }

  int run(ShellOptions opt = {}) {
    if (!opt.output) opt.output = [this](std::uint8_t b) { output_ += static_cast<char>(b); };
    return make_shell_runner(m_, std::move(opt))("COMMAND");
  }

  // Lines of the shell's output, CR and LF taken away.
  std::vector<std::string> lines() const {
    std::vector<std::string> v(1);
    for (char c : output_) {
      if (c == '\n')
        v.emplace_back();
      else if (c != '\r')
        v.back() += c;
    }
    return v;
  }

  bool has_line(const std::string& s) const {
    for (const auto& l : lines())
      if (l == s) return true;
    return false;
  }

  struct Batch {
    std::string cue;
    std::vector<std::uint16_t> keys;
    std::size_t next;
  };
  sim::VirtualClock clk_;
  pc::Machine m_{clk_};
  std::vector<Batch> batches_;
  std::string output_;
  EnvVar comspec_{"COMSPEC", nullptr};
  EnvVar shell_{"SHELL", "/bin/sh"};
  EnvVar ps1_{"PS1", "$ "};
  Notes notes_;
  pc::Hook typist_;
};

TEST_F(ShellTest, RunsTheShellWithTheKeysAndReturnsItsStatus) {
  // The pty echoes the typed line with its quotes, so a line of bare hello comes from the shell
  // running the command.
  type("echo hel''lo; exit 3\r");
  EXPECT_EQ(run(), 3);
  EXPECT_TRUE(has_line("hello")) << output_;
}

TEST_F(ShellTest, ThePtyIs80By23WithAnAnsiTerminal) {
  type("stty size; echo \"<$TERM>\"; exit\r");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(has_line("23 80")) << output_;
  EXPECT_TRUE(has_line("<ansi>")) << output_;
}

TEST_F(ShellTest, OutputReachesTheScreenThroughTheDosConsole) {
  // Whoever stands in front of the video BIOS sees the shell's output.
  static std::string seen;
  static pc::Isr bios;
  seen.clear();
  bios = m_.vector(0x10);
  // Records the character in AL for the teletype and write-character calls, then passes every call
  // on, so the screen is still drawn. The lambda captures nothing, so seen and bios have to be
  // static.
  m_.set_vector(0x10, [](pc::Regs& r) {
    if (r.ah() == 0x0E || r.ah() == 0x09) seen += static_cast<char>(r.al());
    bios(r);
  });
  type("echo wor''ld; exit\r");
  EXPECT_EQ(make_shell_runner(m_)("COMMAND"), 0);
  EXPECT_NE(seen.find("world"), std::string::npos) << seen;
  bool on_screen = false;
  for (int row = 0; row < pc::Video::kRows; ++row) on_screen |= m_.video().row_text(row) == "world";
  EXPECT_TRUE(on_screen);
}

TEST_F(ShellTest, TheMachineKeepsRunningMeanwhile) {
  int fired = 0;
  // Armed once, on the machine's time, so it fires during the run only if the machine goes on
  // while the shell sleeps.
  pc::Timer t(m_, [&] { ++fired; });
  t.arm(m_.now() + 100 * pc::kMillisecond);
  type("sleep 0.3; exit\r");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(fired, 1);
  EXPECT_GT(m_.now(), 100 * pc::kMillisecond);
}

TEST_F(ShellTest, ComspecComesFirstAndAnUnusableOneIsPassedOver) {
  {
    EnvVar comspec("COMSPEC", "/bin/true");
    EXPECT_EQ(shell_program(), "/bin/true");
    EXPECT_EQ(make_shell_runner(m_, {})("COMMAND"), 0);
  }
  {
    EnvVar comspec("COMSPEC", "C:\\COMMAND.COM");
    EnvVar shell("SHELL", "false");  // a bare name goes by PATH
    EXPECT_NE(shell_program().find("/false"), std::string::npos);
    EXPECT_EQ(make_shell_runner(m_, {})("COMMAND"), 1);
  }
  {
    // The fixture has COMSPEC unset and this path doesn't exist, so the choice falls through to
    // /bin/sh.
    EnvVar shell("SHELL", "/nonexistent/shell");
    EXPECT_EQ(shell_program(), "/bin/sh");
  }
}

TEST_F(ShellTest, AShellThatCannotStartIsMinusOne) {
  ShellOptions o;
  o.program = "/nonexistent/command.com";
  EXPECT_EQ(run(o), -1);
  o.program = "/etc/passwd";  // there, but not a program
  EXPECT_EQ(run(o), -1);
  EXPECT_EQ(notes_.lines, (std::vector<std::string>{
                              "DOS shell: cannot run /nonexistent/command.com: No such file or directory",
                              "DOS shell: no shell could be started",
                              "DOS shell: cannot run /etc/passwd: Permission denied",
                              "DOS shell: no shell could be started",
                          }));
}

// Whatever keeps $COMSPEC from starting, the run log says why, in the words
// of the exec that failed, and the next shell runs in its place.
TEST_F(ShellTest, ABadComspecIsSaidAndPassedOver) {
  char tmpl[] = "/tmp/ringbak-comspec-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto make = [&](const char* name, const char* text, mode_t mode) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    ::chmod(path.c_str(), mode);
    return path;
  };
  // Runnable by its mode, but its interpreter is not there: only the exec
  // can tell.
  const std::string bad_interpreter = make("command.com", "#!/nonexistent/interp\n", 0755);
  const std::string not_a_program = make("plain.com", "echo\n", 0644);
  struct Case {
    std::string comspec;
    std::string says;
  };
  const Case cases[] = {
      {"/nonexistent/COMMAND.COM", "/nonexistent/COMMAND.COM: No such file or directory"},
      {bad_interpreter, bad_interpreter + ": No such file or directory"},
      {not_a_program, not_a_program + ": Permission denied"},
      {"C:\\COMMAND.COM", "C:\\COMMAND.COM: not found along PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec);
    EnvVar comspec("COMSPEC", c.comspec.c_str());
    notes_.lines.clear();
    type("exit 3\r");
    EXPECT_EQ(run(), 3) << output_;
    EXPECT_EQ(notes_.lines, (std::vector<std::string>{"DOS shell: cannot run $COMSPEC " + c.says,
                                                      "DOS shell: running $SHELL /bin/sh instead"}));
  }
  std::remove(bad_interpreter.c_str());
  std::remove(not_a_program.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(ShellTest, ASignalEndsTheShellWith128PlusIt) {
  type("kill -KILL $$\r");
  EXPECT_EQ(run(), 128 + 9);
}

TEST_F(ShellTest, CursorAndEditingKeysReachTheShell) {
  // With echo off, cat -v shows what arrives; Backspace is the pty's erase
  // character, so the line discipline takes the x back out.
  type("stty -echo; echo RE''ADY; cat -v; exit\r");
  // Up, Delete, x, Backspace, Enter and Ctrl-D. The cue holds them until echo is off, and the
  // quotes in RE''ADY keep the echoed command from matching it. Ctrl-D after Enter stands at the
  // start of a line, so cat reads end of file and the shell goes on to exit.
  type_keys({0x4800, 0x5300, 0x2D78, 0x0E08, 0x1C0D, 0x2004}, "READY");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(has_line("^[[A^[[3~")) << output_;
}

struct KeyBytes {
  std::uint16_t key;
  std::string bytes;
};

TEST(KeyToPty, Table) {
  // An empty string means the key sends nothing. 0x0082 has no scan code: its CP437 character 0x82
  // is é, in UTF-8 C3 A9.
  const KeyBytes table[] = {
      {0x1E61, "a"},       {0x1C0D, "\r"},      {0x2E03, "\x03"},    {0x011B, "\x1b"},
      {0x0F09, "\t"},      {0x0E08, "\x7f"},    {0x2308, "\x08"},    {0x0082, "\xC3\xA9"},
      {0x4800, "\x1b[A"},  {0x5000, "\x1b[B"},  {0x4D00, "\x1b[C"},  {0x4B00, "\x1b[D"},
      {0x4700, "\x1b[H"},  {0x4F00, "\x1b[F"},  {0x4900, "\x1b[5~"}, {0x5100, "\x1b[6~"},
      {0x5200, "\x1b[2~"}, {0x5300, "\x1b[3~"}, {0x0F00, "\x1b[Z"},  {0x48E0, "\x1b[A"},
      {0x3F00, ""},        {0x6700, ""},        {0x0000, ""},
  };
  for (const KeyBytes& k : table) EXPECT_EQ(key_to_pty(k.key, 0x7F), k.bytes) << std::hex << k.key;
  // Backspace gives whatever erase character is passed: 0x7F in the table, 0x08 here.
  EXPECT_EQ(key_to_pty(0x0E08, 0x08), "\x08");
}

}  // namespace
}  // namespace host
