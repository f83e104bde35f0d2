/*
 * Runs `ip` as a child process, collects its JSON through a pipe and reduces it to one gateway
 * address in standard text form. The command hands query_default_gateway to the blocking pool;
 * that passes the exit result and the text to gateway_from_ip_output, which picks a route and lets
 * normalise_gateway_address check and rewrite its address. A failed step ends as nullopt, so the
 * caller is answered with null rather than an error.
 */
#include "main/default_gateway.h"

#include "main/commands.h"
#include "platform/runtime/task_runtime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

extern char** environ;

namespace qel {

namespace {

using nlohmann::json;

// More than any routing table prints; a larger answer is not trusted.
constexpr size_t kMaxOutput = 4 * 1024 * 1024;

std::string format_ipv6(const std::array<uint8_t, 16>& b) {
  // The bytes are in network order, high byte first: 0x20 and 0x01 make the group 0x2001.
  std::array<unsigned, 8> words{};
  for (size_t i = 0; i < 8; ++i) words[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];

  bool mapped = true;
  for (size_t i = 0; i < 5; ++i) mapped = mapped && words[i] == 0;
  mapped = mapped && words[5] == 0xffff;
  if (mapped) {
    char tail[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, b.data() + 12, tail, sizeof tail);
    return std::string("::ffff:") + tail;
  }

  // Longest run of zero groups, the first one on a tie; a single zero group
  // is written out.
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    // The strict comparison keeps the earlier run on a tie. In 2001:db8:0:0:1:0:0:1 the runs at
    // groups 2 and 5 both have length 2, so the first is shortened and the result is
    // 2001:db8::1:0:0:1.
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best = -1;

  std::string out;
  char group[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own increment steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // No separator at the very start or straight after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(group, sizeof group, "%x", words[i]);
    out += group;
  }
  return out;
}

}  // namespace

std::optional<std::string> normalise_gateway_address(std::string_view text) {
  // inet_pton reads a C string and stops at the first NUL, so text after an embedded one would go
  // unnoticed.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);

  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    if (v4.s_addr == 0) return std::nullopt;
    char buf[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &v4, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }

  std::array<uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) {
    bool unspecified = true;
    for (auto byte : v6) unspecified = unspecified && byte == 0;
    if (unspecified) return std::nullopt;
    return format_ipv6(v6);
  }
  return std::nullopt;
}

std::optional<std::string> gateway_from_ip_output(bool succeeded, std::string_view output) {
  if (!succeeded) return std::nullopt;
  json routes = json::parse(output, nullptr, /*allow_exceptions=*/false);
  // A parse failure gives a discarded value, which is not an array, so malformed or empty output
  // ends here too.
  if (!routes.is_array() || routes.empty()) return std::nullopt;
  for (const auto& route : routes) {
    if (!route.is_object()) continue;
    auto it = route.find("gateway");
    if (it == route.end() || !it->is_string()) continue;
    // Only the first route that names a gateway counts.
    return normalise_gateway_address(it->get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::optional<std::string> query_default_gateway() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"ip", "-j", "route", "show", "default", nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "ip", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before the reading starts. While it stays open,
  // read never reports the end of the output, even after the child has exited.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }

  std::string output;
  bool too_long = false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keep reading to the end so the child never blocks on a full pipe.
    if (output.size() + size_t(n) > kMaxOutput) too_long = true;
    else output.append(buf, size_t(n));
  }
  close(pipe_fds[0]);

  int status = 0;
  // The child is reaped only after its output is drained; waiting first could deadlock on a full
  // pipe.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  bool succeeded = !too_long && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return gateway_from_ip_output(succeeded, output);
}

void default_gateway_command(const CommandCall& call) {
  std::optional<std::string> address;
  try {
    address = platform::run_blocking([] { return query_default_gateway(); });
  } catch (...) {
    address.reset();  // the answer is optional: a failed lookup is no address
  }
  if (address) call.resolve(*address);
  else call.resolve(nullptr);
}

}  // namespace qel
