#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zt {

PortLock::PortLock(int port) {
  using namespace std::chrono_literals;
  // There is one lock file per port, with the same name in every process and build tree, so only
  // tests on the same port wait for each other.
  const std::string path = "/tmp/zlatok-update-test-" + std::to_string(port) + ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open the port lock " + path + ": " + std::strerror(errno));
  // A test that went on without the lock would meet another test's server
  // on the port and fail for a reason nobody could see: it stops here instead.
  const auto give_up = std::chrono::steady_clock::now() + 240s;
  // LOCK_NB with a short sleep, rather than a blocking flock, is what lets the wait end at the
  // deadline.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error("port " + std::to_string(port) + " was not free within 240 s: another test holds " +
                               path + " (see fuser " + path + ")");
    }
    std::this_thread::sleep_for(50ms);
  }
}

PortLock::~PortLock() {
  // Closing the descriptor drops the flock, which lets the next waiting test in.
  if (fd_ >= 0) ::close(fd_);
}

int listen_on_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ADD_FAILURE() << "the test server cannot listen on port " << port;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace zt
