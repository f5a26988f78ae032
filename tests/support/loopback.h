#pragma once

namespace zt {

#ifdef ZLATOK_TEST_UPDATE_PORT
// The port the test builds of the program fetch the update from.
inline constexpr int update_port = ZLATOK_TEST_UPDATE_PORT;
#endif

// The tests' update servers all listen on the one port the test builds of the
// program are made for, so the tests that use it take turns, also across test
// processes and build trees. Held from construction to destruction; the
// constructor throws, failing the test, when the lock cannot be had within
// 240 s.
class PortLock {
 public:
  explicit PortLock(int port);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

 private:
  int fd_ = -1;
};

// A socket listening on 127.0.0.1:port, or -1 (after a test failure naming
// the port) when the port cannot be had. The caller closes it.
int listen_on_loopback(int port);

}  // namespace zt
