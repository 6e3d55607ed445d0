// Hand-written on purpose: a yardstick, not a server. It answers every keep-alive request on
// 127.0.0.1:<port> with one fixed JSON body, taking the fewest system calls an HTTP answer can
// (one epoll wait for all ready connections, one read, one write), so that its CPU per request
// is the least any listener on this machine could spend: tamarind_bench_http_floor <port>.
// It runs until killed.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// About the size of one consumer's record.
constexpr std::string_view kBody =
    R"({"Id":1,"Nik":"0000000000000001","Full_name":"Konsumen 1","Legal_name":"K 1",)"
    R"("Place_birth":"Bandung","Date_birth":"1970-01-02T00:00:00Z","Salary":5000000,)"
    R"("Foto_ktp":"ktp.jpg","Foto_selfie":"selfie.jpg"})";
constexpr std::string_view kEndOfHead = "\r\n\r\n";
constexpr int kMaxEvents = 64;

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  if (argc != 2 || std::from_chars(argv[1], argv[1] + std::string_view(argv[1]).size(), port).ec !=
                       std::errc()) {
    std::fprintf(stderr, "usage: tamarind_bench_http_floor <port>\n");
    return 2;
  }
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    return Fail("listen");
  }
  const int poller = epoll_create1(0);
  epoll_event event{.events = EPOLLIN, .data = {.fd = listener}};
  if (poller < 0 || epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event) != 0) return Fail("epoll");

  std::unordered_map<int, std::string> pending;  // what each connection sent past its last head
  std::array<epoll_event, kMaxEvents> ready{};
  std::array<char, 16384> chunk{};
  while (true) {
    const int count = epoll_wait(poller, ready.data(), kMaxEvents, -1);
    if (count < 0 && errno != EINTR) return Fail("epoll_wait");
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        for (int client; (client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          epoll_event readable{.events = EPOLLIN, .data = {.fd = client}};
          epoll_ctl(poller, EPOLL_CTL_ADD, client, &readable);
        }
        continue;
      }
      // Level-triggered: what one read leaves comes back in the next wait.
      const ssize_t got = recv(fd, chunk.data(), chunk.size(), 0);
      if (got < 0 && errno == EAGAIN) continue;
      if (got <= 0) {
        close(fd);
        pending.erase(fd);
        continue;
      }
      std::string& text = pending[fd];
      text.append(chunk.data(), static_cast<std::size_t>(got));
      std::size_t answers = 0;
      for (std::size_t end; (end = text.find(kEndOfHead)) != std::string::npos;) {
        text.erase(0, end + kEndOfHead.size());
        ++answers;
      }
      // wrk has one request out per connection, so an answer always fits the socket's buffer.
      for (; answers > 0; --answers) send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }
}
