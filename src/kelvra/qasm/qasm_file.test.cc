#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/parallel/interruption.h"
#include "kelvra/qasm/qasm.h"

namespace kelvra::qasm {
namespace {

namespace fs = std::filesystem;

/// A fresh directory per test, removed afterwards.
class QasmFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvra_qasm_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string os_text(int err) { return Error::io_errno(err).text; }

  fs::path dir_;
};

QuantumCircuit sample_circuit() {
  QuantumCircuit c(3);
  c.apply_h(0);
  c.apply_t(1);
  c.apply_cx(0, 2);
  c.apply_ccx(2, 1, 0);
  return c;
}

TEST_F(QasmFile, WritesTheTextAndReadsItBack) {
  const QuantumCircuit c = sample_circuit();
  const std::string p = path("c.qasm");
  ASSERT_TRUE(to_qasm_file(c, p, "r").has_value());
  EXPECT_EQ(contents(p), to_qasm_str(c, "r"));
  const auto back = from_qasm_file(p);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, c);
}

TEST_F(QasmFile, TruncatesAnExistingFile) {
  const std::string p = path("c.qasm");
  put(p, std::string(10000, 'x'));
  ASSERT_TRUE(to_qasm_file(QuantumCircuit(1), p, "q").has_value());
  EXPECT_EQ(contents(p), to_qasm_str(QuantumCircuit(1), "q"));
}

TEST_F(QasmFile, CreatesWithMode0666BeforeTheUmask) {
  const mode_t old = ::umask(027);
  const auto r = to_qasm_file(QuantumCircuit(1), path("m.qasm"), "q");
  ::umask(old);
  ASSERT_TRUE(r.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path("m.qasm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(QasmFile, WriteFailuresAreIoWithTheSystemText) {
  struct Case {
    std::string path;
    int err;
  };
  const Case cases[] = {
      {path("missing/c.qasm"), ENOENT},
      {dir_.string(), EISDIR},
      {"/dev/full", ENOSPC},  // the open succeeds, the write fails
  };
  for (const Case& c : cases) {
    if (c.path == "/dev/full" && !fs::exists(c.path)) continue;  // a minimal container may lack it
    const auto r = to_qasm_file(sample_circuit(), c.path, "q");
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().kind, ErrorKind::Io) << c.path;
    EXPECT_EQ(r.error().message(), "IO error: " + os_text(c.err)) << c.path;
  }
}

TEST_F(QasmFile, ReadFailuresNameThePath) {
  const std::string bad_utf8 = path("bad.qasm");
  put(bad_utf8, "qreg q[1];\n// \xff\xfe\nh q[0];\n");
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {path("missing.qasm"), os_text(ENOENT)},
      {dir_.string(), os_text(EISDIR)},
      {bad_utf8, "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    const auto r = from_qasm_file(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().kind, ErrorKind::QasmParsingError);
    EXPECT_EQ(r.error().message(), "QASM parsing error: Failed to read file '" + c.path + "': " + c.why);
  }
}

TEST_F(QasmFile, ParseErrorsOfTheContentsPassThroughUnchanged) {
  const std::string p = path("noqreg.qasm");
  put(p, "h q[0];\n");
  const auto r = from_qasm_file(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "QASM parsing error: qreg declaration not found in QASM string.");
}

// A C string ends at the first NUL, so such a path would otherwise silently name another file.
TEST_F(QasmFile, PathWithNulIsRejectedWithoutTouchingTheTruncatedName) {
  const std::string prefix = path("a");
  const std::string p = prefix + std::string(1, '\0') + "b";
  const auto w = to_qasm_file(sample_circuit(), p, "q");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "IO error: file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(prefix));

  put(prefix, to_qasm_str(sample_circuit(), "q"));
  const auto r = from_qasm_file(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "QASM parsing error: Failed to read file '" + p + "': file name contained an unexpected NUL byte");
}

// A FIFO has no size to read up front, and its contents arrive in pieces larger than one buffer.
TEST_F(QasmFile, ReadsANonRegularFileOfUnknownSize) {
  QuantumCircuit c(4);
  for (std::size_t i = 0; i < 30000; ++i) c.apply_cx(i % 4, (i + 1) % 4);
  const std::string text = to_qasm_str(c, "q");
  ASSERT_GT(text.size(), 300000u);
  const std::string p = path("fifo");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(p.c_str(), O_WRONLY);
    std::size_t done = 0;
    while (fd >= 0 && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, std::min<std::size_t>(text.size() - done, 10000));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
  });
  const auto r = from_qasm_file(p);
  writer.join();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, c);
}

// ---- Waits ended by signals.

std::atomic<int> check_runs{0};
std::atomic<bool> check_says_stop{false};

bool counting_check() {
  check_runs.fetch_add(1);
  return check_says_stop.load();
}

/// Interrupts the calling thread's blocking system calls with SIGUSR1, handled without SA_RESTART:
/// every 2 ms until destruction, or, given `when`, once as soon as `when()` holds.
class Signaller {
 public:
  explicit Signaller(std::function<bool()> when = {}) : target_(::pthread_self()) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGUSR1, &sa, &old_);
    thread_ = std::thread([this, when = std::move(when)] {
      while (!done_.load()) {
        if (!when) {
          ::pthread_kill(target_, SIGUSR1);
        } else if (when()) {
          ::pthread_kill(target_, SIGUSR1);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~Signaller() {
    done_.store(true);
    thread_.join();
    ::sigaction(SIGUSR1, &old_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction old_ {};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

/// The writing end of a FIFO, opened after `delay`: writes `text` and closes, or with no text
/// stays open and idle until destruction. The open never waits: the writer holds a reader of its
/// own (which never reads), which also keeps the FIFO from ever lacking a reader while the other
/// side retries its open.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path, std::string text = {}, std::chrono::milliseconds delay = {})
      : thread_([this, path, text = std::move(text), delay] {
          std::this_thread::sleep_for(delay);
          const int own_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
          const int fd = ::open(path.c_str(), O_WRONLY);
          opened_.store(true);
          for (std::size_t done = 0; fd >= 0 && done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
          if (text.empty()) {
            while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (fd >= 0) ::close(fd);
          if (own_reader >= 0) ::close(own_reader);
        }) {}
  ~FifoWriter() {
    release_.store(true);
    thread_.join();
  }
  void wait_until_open() const {
    while (!opened_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<bool> release_{false}, opened_{false};
  std::thread thread_;
};

class QasmFileWaits : public QasmFile {
 protected:
  void SetUp() override {
    QasmFile::SetUp();
    check_runs.store(0);
    check_says_stop.store(false);
    parallel::set_interruption_check(counting_check);
  }
  void TearDown() override {
    parallel::set_interruption_check(nullptr);
    QasmFile::TearDown();
  }
  std::string fifo() {
    const std::string p = path("fifo");
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }
};

// A circuit whose text is several times a pipe's capacity, so a writer fills the pipe and blocks.
QuantumCircuit long_circuit() {
  QuantumCircuit c(4);
  for (std::size_t i = 0; i < 30000; ++i) c.apply_cx(i % 4, (i + 1) % 4);
  return c;
}

// Each wait ends with Interrupted at the first signal once the check says stop: open with no
// writer, read with an idle writer.
TEST_F(QasmFileWaits, ASignalEndsTheWaitWhenTheCheckSaysStop) {
  check_says_stop.store(true);
  const std::string p = fifo();
  {
    Signaller signals;
    EXPECT_THROW((void)from_qasm_file(p), parallel::Interrupted) << "open";
  }
  {
    FifoWriter writer(p);
    writer.wait_until_open();
    Signaller signals;
    EXPECT_THROW((void)from_qasm_file(p), parallel::Interrupted) << "read";
  }
  EXPECT_GE(check_runs.load(), 2);
}

// One signal while a write waits on a full pipe: the write returns what it had written instead of
// EINTR, and the signal must not be forgotten by the next write, which would wait for good.
TEST_F(QasmFileWaits, ASignalThatCutsAWriteShortEndsTheWait) {
  check_says_stop.store(true);
  const std::string p = fifo();
  const int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);  // never reads
  ASSERT_GE(reader, 0);
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  {
    Signaller signal_once_full([&] {
      int queued = 0;
      return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity;
    });
    EXPECT_THROW((void)to_qasm_file(long_circuit(), p, "q"), parallel::Interrupted);
  }
  ::close(reader);
}

// While the check says go on, signals only make the calls look again: the writer that arrives late
// is read to the end.
TEST_F(QasmFileWaits, SignalsAreRetriedWhileTheCheckSaysGoOn) {
  const QuantumCircuit c = long_circuit();
  const std::string p = fifo();
  FifoWriter writer(p, to_qasm_str(c, "q"), std::chrono::milliseconds(50));
  Signaller signals;
  const auto r = from_qasm_file(p);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, c);
  EXPECT_GE(check_runs.load(), 1);
}

}  // namespace
}  // namespace kelvra::qasm
