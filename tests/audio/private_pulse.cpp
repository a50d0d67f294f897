#include "private_pulse.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace sonovel::audio {
namespace {

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= paths.size()) {
    const auto end = paths.find(':', start);
    const std::string dir = paths.substr(start, end == std::string::npos ? end : end - start);
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Whether a server takes connections on the unix socket at `path`.
bool accepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

bool PrivatePulse::installed() {
  return !findProgram("pulseaudio").empty();
}

PrivatePulse::PrivatePulse() : program_(findProgram("pulseaudio")) {
  if (program_.empty()) throw std::runtime_error("pulseaudio is not installed");
  std::string pattern = (std::filesystem::temp_directory_path() / "sonovel-pa-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for pulseaudio");
  folder_ = pattern;
  server_ = "unix:" + folder_ + "/pa.sock";
  start();
}

void PrivatePulse::start() {
  std::vector<std::string> args = {
      program_, "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no",
      "--high-priority=no", "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
      // Without norewinds the monitor loses about a second when a stream starts.
      "--load=module-null-sink sink_name=testsink rate=48000 channels=2 norewinds=1",
      "--load=module-native-protocol-unix socket=" + folder_ + "/pa.sock auth-anonymous=1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = {"XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_,
                                         "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  // A crashed server leaves its socket behind: only a connection says the new one is there.
  const std::string socket = folder_ + "/pa.sock";
  ::unlink(socket.c_str());
  // Forked rather than spawned, so that it is told to end when this process dies, however.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start pulseaudio");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::execve(program_.c_str(), argv.data(), env.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(socket)) {
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      kill();
      throw std::runtime_error("pulseaudio did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PrivatePulse::restart() {
  kill();
  start();
}

void PrivatePulse::crash() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

PrivatePulse::~PrivatePulse() {
  kill();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void PrivatePulse::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // It takes about a second to leave on its own; then it is made to.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace sonovel::audio
