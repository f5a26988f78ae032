// A TCP connection to the update server, closed when the object goes.
//
// Every step gives up after a time limit without progress, so a server that
// stops answering cannot hold the program forever. Writing to a connection the
// server has closed fails with an error instead of raising SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace net {

enum class Status {
    ok,
    resolve_failed,  // the host name has no address
    create_failed,   // no socket could be made for any of its addresses
    connect_failed,  // refused, unreachable, or the time limit passed
    send_failed,
    receive_failed,
    timed_out,       // a send or receive waited the whole limit without progress
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Resolves host and connects to its port, trying each of its addresses in
    // turn; gives up when limit passes without a connection.
    Status connect(const std::string& host, int port, std::chrono::milliseconds limit);
    // Sends every byte; each wait for room in the send buffer may last limit.
    Status send_all(std::string_view data, std::chrono::milliseconds limit);
    // Receives up to n bytes; got is 0 when the server has closed the connection.
    Status receive(char* buf, std::size_t n, std::size_t& got, std::chrono::milliseconds limit);
    void close();

private:
    int fd_ = -1;
};

}  // namespace net
