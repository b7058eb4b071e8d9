// Natively the pipe probe runs against the fake pipes of the tests; there are
// no Windows named pipes here.
#include "os/named_pipes.h"

namespace helper::os {
namespace {

constexpr std::uint32_t kErrorNotSupported = 50;

class UnsupportedNamedPipes final : public NamedPipes {
 public:
  Result<std::unique_ptr<PipeListener>> create_listener(const std::string&) override {
    return unexpected(make_error(kErrorNotSupported));
  }
  Result<std::unique_ptr<PipeEnd>> open_client(const std::string&) override {
    return unexpected(make_error(kErrorNotSupported));
  }
  Result<void> wait_available(const std::string&, std::chrono::milliseconds) override {
    return unexpected(make_error(kErrorNotSupported));
  }
};

}  // namespace

NamedPipes& real_named_pipes() {
  static UnsupportedNamedPipes pipes;
  return pipes;
}

}  // namespace helper::os
