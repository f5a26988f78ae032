// A TCP connection to the update server, closed when the object goes.
#pragma once

#include <cstddef>
#include <string>

namespace net {

enum class Status { ok, resolve_failed, create_failed, connect_failed, send_failed, receive_failed, timed_out };

// Prepares the socket layer (SIGPIPE must not end the program). False when the
// layer cannot be used.
bool start();

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Resolves host and connects to port, giving up after timeout_ms without progress.
    Status connect(const std::string& host, int port, int timeout_ms);
    // Sends all bytes.
    Status send_all(const char* data, std::size_t n, int timeout_ms);
    // Receives up to n bytes into buf; sets got (0 when the peer closed).
    Status receive(char* buf, std::size_t n, std::size_t& got, int timeout_ms);
    void close();

private:
    int fd_ = -1;
};

}  // namespace net
