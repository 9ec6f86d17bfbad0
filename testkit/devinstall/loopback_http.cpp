/*
 * Exchanges one HTTP/1.1 request and answer with a server on this machine over a blocking IPv4
 * socket. The request asks for the connection to be closed, so the answer is read until the stream
 * ends, then cut at the blank line and de-chunked if its header says so. The port helpers work on
 * the same loopback address.
 */
#include "testkit/devinstall/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "commons/text/ascii.hpp"

namespace testkit::devinstall {

namespace {

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // The limit holds for each recv, not for the answer as a whole.
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A chunk is a hexadecimal size line, that many bytes and a CRLF. In "4\r\nWiki\r\n0\r\n\r\n" eol
// is 1 and size 4, so bytes 3 to 6 are taken and pos becomes 1 + 2 + 4 + 2 = 9, where the size 0
// ends the loop.
std::string dechunked(const std::string& in) {
    std::string decoded;
    std::size_t pos = 0;
    while (pos < in.size()) {
        auto eol = in.find("\r\n", pos);
        if (eol == std::string::npos) break;
        std::size_t size = std::strtoul(in.substr(pos, eol - pos).c_str(), nullptr, 16);
        if (size == 0) break;
        decoded += in.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
    return decoded;
}

}  // namespace

std::optional<HttpAnswer> loopback_http(int port, std::string_view method, std::string_view path,
                                        std::string_view body) {
    int fd = connect_loopback(port);
    if (fd < 0) return std::nullopt;
    std::string request = std::string(method) + " " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL makes a closed peer an error return; a SIGPIPE would by default end the
        // test process.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    auto head_end = raw.find("\r\n\r\n");
    // Twelve bytes are the length of "HTTP/1.1 200", whose status code is read from offset 9.
    if (head_end == std::string::npos || raw.size() < 12) return std::nullopt;
    HttpAnswer answer{std::atoi(raw.c_str() + 9), raw.substr(head_end + 4)};
    const std::string head = commons::text::to_ascii_lower(std::string_view(raw).substr(0, head_end));
    if (head.find("transfer-encoding: chunked") != std::string::npos) answer.body = dechunked(answer.body);
    return answer;
}

bool loopback_listening(int port) {
    int fd = connect_loopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0 in the bind, which lets the kernel choose one; getsockname then tells
    // which.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace testkit::devinstall
