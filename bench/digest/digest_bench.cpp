// Throughput of file_digest next to `openssl dgst -sha256` on the same file in
// the same run. Usage: digest_bench [size in MiB, default 256] [rounds, default 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/file_digest.h"
#include "os/locked_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time as fractional seconds, so timings are unaffected by wall-clock
// changes.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Fills the file with a fixed-seed pseudo-random stream, so every run hashes the same content.
void write_random_file(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  // 2^17 words of 8 bytes is 1 MiB per write; the last write is cut to the remainder, so 2.5 MiB
  // is written as 1 + 1 + 0.5 MiB.
  std::vector<std::uint64_t> block(1 << 17);
  for (std::size_t written = 0; written < bytes; written += block.size() * sizeof(std::uint64_t)) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(bytes - written, block.size() * sizeof(std::uint64_t))));
  }
}

// The digest printed by `openssl dgst -sha256 -r`, or "" on failure.
std::string openssl_digest(const fs::path& path) {
  // The single quotes keep a temp path with spaces as one shell argument.
  std::string command = "openssl dgst -sha256 -r '" + path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = {};
  std::string output = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
  ::pclose(pipe);
  // With -r the line starts with the 64 hex characters of the digest; a failed read leaves "" and
  // the substring stays "".
  return output.substr(0, 64);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path path = fs::temp_directory_path() / "helper-digest-bench.bin";
  // MiB to bytes: 256 << 20 is 268435456.
  write_random_file(path, mib << 20);

  // Each tool keeps its fastest round; 1e9 seconds guarantees the first round replaces it.
  double best_ours = 1e9, best_openssl = 1e9;
  std::string ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    // Only the file_digest call is timed; reading the digest out comes after.
    auto held = helper::core::file_digest(helper::os::real_locked_files(), path.string());
    best_ours = std::min(best_ours, seconds_since(start));
    if (!held) {
      std::fprintf(stderr, "file_digest failed: %s\n", held.error().text.c_str());
      return 1;
    }
    // Only the last round's digests are compared.
    ours = (*held)->digest();

    start = Clock::now();
    theirs = openssl_digest(path);
    best_openssl = std::min(best_openssl, seconds_since(start));
  }
  fs::remove(path);
  // An openssl failure yields "", so it is reported here as a mismatch.
  if (ours != theirs) {
    std::fprintf(stderr, "digests differ: %s vs %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }
  // Size over best time, for example 256 MiB in 0.5 s gives 512 MiB/s.
  const double ours_mbs = static_cast<double>(mib) / best_ours;
  const double openssl_mbs = static_cast<double>(mib) / best_openssl;
  std::printf("file %zu MiB, best of %d rounds, digest %s\n", mib, rounds, ours.c_str());
  std::printf("file_digest (4096-byte reads): %8.1f MiB/s\n", ours_mbs);
  std::printf("openssl dgst -sha256:          %8.1f MiB/s\n", openssl_mbs);
  // Below 1 means file_digest is slower than openssl.
  std::printf("ratio: %.2f (target >= 0.90)\n", ours_mbs / openssl_mbs);
  return 0;
}
