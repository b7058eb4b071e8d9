#pragma once
// The runtime's Asio objects, for the few translation units that speak Asio.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace helper::http::detail {

struct RuntimeContext {
  explicit RuntimeContext(std::size_t workers, std::size_t blocking_threads)
      : io(static_cast<int>(workers)), work(io.get_executor()), blocking(blocking_threads) {}

  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  boost::asio::thread_pool blocking;
  std::vector<std::thread> workers;
  bool stopped = false;
};

}  // namespace helper::http::detail
