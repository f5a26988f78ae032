/*
 * Implements Connection over POSIX sockets. connect resolves the host, then tries each address
 * with a non-blocking, close-on-exec socket, all against one deadline. send_all and receive call
 * send and recv in a loop, and when the socket would block they wait in poll until it is ready or
 * the limit passes. fd_ is -1 whenever there is no connection, and send_all and receive then fail
 * at once.
 */
#include "platform/socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Waits until fd is ready for events or the deadline passes. 1 when ready,
// 0 at the deadline, -1 on an error of poll itself. Signals do not cut the wait short.
int wait_until(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounding up keeps a deadline less than a millisecond away from becoming a zero timeout,
        // which would spin through the loop until the deadline arrives.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        // Each poll waits at most 60000 ms, which also keeps the count within int; a longer limit
        // takes several rounds of the loop.
        int r = ::poll(&p, 1, left > 60'000 ? 60'000 : static_cast<int>(left));
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
        // A timeout before the deadline (from the 60000 ms cap) or an EINTR goes round again with
        // the time left.
        if (r == 0 && Clock::now() >= deadline) return 0;
    }
}

// Finishes a non-blocking connect by the deadline; true when connected.
bool await_connect(int fd, Clock::time_point deadline) {
    if (wait_until(fd, POLLOUT, deadline) != 1) return false;
    int error = 0;
    socklen_t len = sizeof error;
    // Being writable only means the connect has finished; SO_ERROR tells whether it succeeded.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace

Connection::~Connection() { close(); }

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Status Connection::connect(const std::string& host, int port, std::chrono::milliseconds limit) {
    // Any earlier connection is closed first, so a failed connect leaves fd_ at -1.
    close();
    // One deadline covers every address: with a 5000 ms limit and three addresses, all three share
    // the 5000 ms.
    const auto deadline = Clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return Status::resolve_failed;
    AddrList list(found);

    bool made_socket = false;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        made_socket = true;
        int r;
        do r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        while (r != 0 && errno == EINTR);
        // errno is read only when connect failed.
        if (r == 0 || (errno == EINPROGRESS && await_connect(fd, deadline))) {
            fd_ = fd;
            return Status::ok;
        }
        ::close(fd);
        if (Clock::now() >= deadline) break;
    }
    // create_failed only when no address gave a socket at all.
    return made_socket ? Status::connect_failed : Status::create_failed;
}

Status Connection::send_all(std::string_view data, std::chrono::milliseconds limit) {
    if (fd_ < 0) return Status::send_failed;
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of
        // SIGPIPE.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The limit starts again at each wait, so a slow send that keeps making progress may
            // take longer than limit in total.
            int w = wait_until(fd_, POLLOUT, Clock::now() + limit);
            if (w == 0) return Status::timed_out;
            if (w < 0) return Status::send_failed;
            continue;
        }
        return Status::send_failed;
    }
    return Status::ok;
}

Status Connection::receive(char* buf, std::size_t n, std::size_t& got, std::chrono::milliseconds limit) {
    got = 0;
    if (fd_ < 0) return Status::receive_failed;
    for (;;) {
        ssize_t r = ::recv(fd_, buf, n, 0);
        // A return of 0 (the server closed) is ok with got 0.
        if (r >= 0) {
            got = static_cast<std::size_t>(r);
            return Status::ok;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int w = wait_until(fd_, POLLIN, Clock::now() + limit);
            if (w == 0) return Status::timed_out;
            if (w < 0) return Status::receive_failed;
            continue;
        }
        return Status::receive_failed;
    }
}

}  // namespace net
