// The default gateway from `ip -j route show default`.
#include "main/default_gateway.h"

#include "call_helpers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qel::testing;
using qel::gateway_from_ip_output;
using qel::normalise_gateway_address;

TEST(GatewayAddress, WrittenInStandardForm) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The case with a NUL gives its length, 11 address characters plus the NUL and the x. Built from
  // a plain C string it would end at the NUL and become a valid address.
  const std::vector<Case> cases = {
      {"192.168.1.1", "192.168.1.1"},
      {"10.0.0.254", "10.0.0.254"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", std::nullopt},
      {"::", std::nullopt},
      {"0:0:0:0:0:0:0:0", std::nullopt},
      {"FE80:0:0:0:0:0:0:0001", "fe80::1"},
      {"fe80::1", "fe80::1"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:db8:0:0:0:1:0:0", "2001:db8::1:0:0"},     // longest run wins
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::ffff:192.168.1.1", "::ffff:192.168.1.1"},
      {"0:0:0:0:0:FFFF:C0A8:0101", "::ffff:192.168.1.1"},
      {"::c0a8:101", "::c0a8:101"},  // IPv4-compatible stays hexadecimal
      {"::1.2.3.4", "::102:304"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"fe80::1%eth0", std::nullopt},
      {"fe80::1%2", std::nullopt},
      {" 192.168.1.1", std::nullopt},
      {"192.168.1.1 ", std::nullopt},
      {"192.168.1.1\n", std::nullopt},
      {std::string("192.168.1.1\0x", 13), std::nullopt},
      {"192.168.1", std::nullopt},
      {"192.168.1.256", std::nullopt},
      {"192.168.01.1", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"192.168.1.1/24", std::nullopt},
      {"[fe80::1]", std::nullopt},
      {"", std::nullopt},
      {"gateway", std::nullopt},
  };
  // The quotes in the message make leading and trailing white space visible.
  for (const auto& c : cases) EXPECT_EQ(normalise_gateway_address(c.in), c.out) << '"' << c.in << '"';
}

TEST(GatewayFromIpOutput, TakesTheFirstStringGateway) {
  struct Case {
    const char* name;
    // Whether the tool ended well. When false, the output is ignored even if it holds a usable
    // gateway.
    bool ok;
    std::string out;
    std::optional<std::string> gateway;
  };
  const std::vector<Case> cases = {
      {"one route", true, R"([{"dst":"default","gateway":"192.168.1.1","dev":"eth0","flags":[]}])", "192.168.1.1"},
      {"surrounding white space", true, " \n[{\"gateway\":\"10.0.0.1\"}]\n\n", "10.0.0.1"},
      {"no default route", true, "[]\n", std::nullopt},
      {"nothing printed", true, "", std::nullopt},
      {"point-to-point first", true,
       R"([{"dst":"default","dev":"wg0","flags":[]},{"dst":"default","gateway":"192.168.1.1","dev":"eth0"}])",
       "192.168.1.1"},
      {"numeric gateway first", true, R"([{"gateway":3232235777},{"gateway":"192.168.1.1"}])", "192.168.1.1"},
      {"null gateway first", true, R"([{"gateway":null},{"gateway":"192.168.1.1"}])", "192.168.1.1"},
      {"non-objects passed over", true, R"([1,"192.168.0.9",null,[],{"gateway":"192.168.1.1"}])", "192.168.1.1"},
      {"first string gateway unspecified", true, R"([{"gateway":"0.0.0.0"},{"gateway":"192.168.1.1"}])", std::nullopt},
      {"first string gateway unparsable", true, R"([{"gateway":"router"},{"gateway":"192.168.1.1"}])", std::nullopt},
      {"ipv6 gateway", true, R"([{"gateway":"FE80:0:0:0:0:0:0:0001","dev":"eth0"}])", "fe80::1"},
      {"zone suffix", true, R"([{"gateway":"fe80::1%eth0"}])", std::nullopt},
      {"failed exit", false, R"([{"gateway":"192.168.1.1"}])", std::nullopt},
      {"an object, not an array", true, R"({"gateway":"192.168.1.1"})", std::nullopt},
      {"trailing garbage", true, R"([{"gateway":"192.168.1.1"}] x)", std::nullopt},
      {"two values", true, R"([{"gateway":"192.168.1.1"}][])", std::nullopt},
      {"cut short", true, R"([{"gateway":"192.168.1.1"})", std::nullopt},
      {"plain text", true, "default via 192.168.1.1 dev eth0\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gateway_from_ip_output(c.ok, c.out), c.gateway) << c.name;
}

TEST(QueryDefaultGateway, RunsIpFromTheSearchPath) {
  TempDir dir;
  // The search path holds nothing but this directory, so the scripts have to keep to commands
  // built into the shell.
  ScopedEnv path("PATH", dir.path().string());
  auto args = dir.path() / "args";

  // The program is asked with exactly these four arguments, its input empty.
  dir.script("ip", "printf '[%s]' \"$@\" > '" + args.string() + "'\n"
                   "if read line; then exit 5; fi\n"
                   "echo 'some warning' >&2\n"
                   "echo '[{\"dst\":\"default\",\"gateway\":\"192.168.7.1\",\"dev\":\"eth0\"}]'");
  // This answer also shows that standard input was empty, since a line read there makes the script
  // exit with 5, and that the warning on standard error was not mixed into the JSON.
  EXPECT_EQ(qel::query_default_gateway(), "192.168.7.1");
  // The brackets show where each argument ends: two words passed as one would read [route show].
  EXPECT_EQ(read_text(args), "[-j][route][show][default]");

  dir.script("ip", "echo '[{\"gateway\":\"192.168.7.1\"}]'; exit 1");
  EXPECT_EQ(qel::query_default_gateway(), std::nullopt);

  // The JSON is complete before the signal arrives, yet a tool that did not exit normally gives no
  // answer.
  dir.script("ip", "echo '[{\"gateway\":\"192.168.7.1\"}]'; kill -9 $$");
  EXPECT_EQ(qel::query_default_gateway(), std::nullopt);

  // Much more output than a pipe holds: read to the end, no dead lock.
  dir.script("ip", "printf '[' ; i=0; while [ $i -lt 20000 ]; do printf '{\"dev\":\"x%s\"},' $i; i=$((i+1)); done; "
                   "printf '{\"gateway\":\"10.1.2.3\"}]'");
  // The 20000 entries come to about 329 kB, while a Linux pipe holds 64 KiB by default. The
  // gateway stands in the last entry, so output cut anywhere would fail.
  EXPECT_EQ(qel::query_default_gateway(), "10.1.2.3");

  // A tool that cannot be found is treated like a missing route, not as an error.
  std::filesystem::remove(dir.path() / "ip");
  EXPECT_EQ(qel::query_default_gateway(), std::nullopt);
}

TEST(DefaultGatewayCommand, AnswersTheAddressOrNull) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  dir.script("ip", "echo '[{\"dev\":\"wg0\"},{\"gateway\":\"FE80::0001\"}]'");
  auto answer = run_command("default_gateway");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  // The payload is JSON text, hence the quotes inside the string. The address has been through the
  // normaliser as well.
  EXPECT_EQ(answer->payload, "\"fe80::1\"");

  dir.script("ip", "echo '[]'");
  answer = run_command("default_gateway");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->payload, "null");

  std::filesystem::remove(dir.path() / "ip");
  answer = run_command("default_gateway");
  ASSERT_TRUE(answer);
  // The command still succeeds without the tool: the caller sees null and cannot tell this from
  // having no default route.
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->payload, "null");
}
