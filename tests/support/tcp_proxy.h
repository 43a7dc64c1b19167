// A loopback TCP forwarder for fault tests: listens on 127.0.0.1 and passes
// bytes to and from a target port. Cut() breaks every forwarded connection
// and refuses new ones, as a database that went away would; Resume() lets
// connections through again. Pause() stops forwarding but keeps every
// socket open and still accepts (a network that drops packets without a
// reset); Unpause() forwards again what waited. One thread of its own.
#ifndef KORVO_TESTS_SUPPORT_TCP_PROXY_H_
#define KORVO_TESTS_SUPPORT_TCP_PROXY_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class TcpProxy {
 public:
  explicit TcpProxy(int target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  void Cut();
  void Resume();
  void Pause();
  void Unpause();

 private:
  struct Pair {
    int client;
    int server;
  };
  void loop();
  void closeAll();

  int target_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> cut_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable dropped_;  // pairs_ lost some
  std::vector<Pair> pairs_;
  std::thread thread_;
};

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_TCP_PROXY_H_
