#pragma once
// A prober over the fake pipes, on the real clock (its budget is short), with
// thread starts that can be made to fail.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "fakes/fake_named_pipes.h"
#include "fakes/thread_starts.h"
#include "os/system.h"
#include "pipe_probe/pipe_prober.h"
#include "support/eventually.h"

namespace helper::pipe_probe::testing {

using helper::testing::eventually;
using helper::testing::FakeNamedPipes;
using helper::testing::ThreadStarts;
using namespace std::chrono_literals;

inline constexpr char kFirstPipe[] = "\\\\.\\pipe\\VantorelPipeProbe_4321_0";
inline constexpr char kSecondPipe[] = "\\\\.\\pipe\\VantorelPipeProbe_4321_1";

class ProbeTest : public ::testing::Test {
 public:
  ~ProbeTest() override {
    pipes.release_accept();
    pipes.silence_server(false);
    pipes.always_busy(false);
  }

  PipeProbeResult healthy(const char* pipe_name) {
    PipeProbeResult result;
    result.ok = result.listener_ok = result.client_connect_ok = result.roundtrip_ok = true;
    result.pipe_name = pipe_name;
    return result;
  }

  FakeNamedPipes pipes;
  ThreadStarts threads;
  // Holds a pipe name when a case needs it taken.
  std::unique_ptr<os::PipeListener> squatter;
  // Declared last: its destructor waits for the threads of every run.
  PipeProber prober{PipeProbeContext{pipes, os::real_system().clock, threads.starter(), 4321}};
};

}  // namespace helper::pipe_probe::testing
