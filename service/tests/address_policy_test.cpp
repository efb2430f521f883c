// Which addresses the dashboard reader may connect to, and which dashboard addresses it takes.
#include <gtest/gtest.h>

#include "dashboards/address_policy.hpp"
#include "dashboards/fetcher.hpp"

namespace corvane::service {
namespace {

// Checks network addresses at three levels: the static is_public judgement of one address, the
// policy that from_list builds by adding exceptions to it, and the fetcher that must ask the
// policy before it connects. The table rows feed AddressTest, one test for each row. The
// dashboard_address test looks at the text of a URL, so it needs no policy.
struct AddressCase {
  const char* address;
  bool is_public;
};

class AddressTest : public testing::TestWithParam<AddressCase> {};

// This suite has no name generator, so its tests are only numbered; the streamed address tells
// which row failed.
TEST_P(AddressTest, IsPublicOrNot) {
  EXPECT_EQ(AddressPolicy::is_public(GetParam().address), GetParam().is_public) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressTest,
    testing::Values(AddressCase{"8.8.8.8", true}, AddressCase{"44.31.0.1", true}, AddressCase{"2606:4700::1111", true},
                    AddressCase{"127.0.0.1", false}, AddressCase{"127.8.9.10", false}, AddressCase{"10.1.2.3", false},
                    AddressCase{"172.16.0.1", false}, AddressCase{"172.31.255.255", false}, AddressCase{"172.32.0.1", true},
                    AddressCase{"192.168.1.10", false}, AddressCase{"169.254.169.254", false},
                    AddressCase{"100.64.0.1", false}, AddressCase{"0.0.0.0", false}, AddressCase{"224.0.0.1", false},
                    AddressCase{"255.255.255.255", false}, AddressCase{"::1", false}, AddressCase{"::", false},
                    AddressCase{"fe80::1", false}, AddressCase{"fd12:3456::1", false}, AddressCase{"ff02::1", false},
                    AddressCase{"::ffff:127.0.0.1", false}, AddressCase{"::ffff:8.8.8.8", true},
                    AddressCase{"64:ff9b::10.0.0.1", false}, AddressCase{"64:ff9b::8.8.8.8", true},
                    AddressCase{"2002:c0a8:0101::1", false}, AddressCase{"2001:db8::1", false},
                    AddressCase{"not an address", false}));

TEST(AddressPolicyTest, AllowListOpensExactlyItsEntries) {
  const auto policy = AddressPolicy::from_list({"127.0.0.1", "10.0.0.0/8", "fd00::/8"});
  EXPECT_TRUE(policy.permits("127.0.0.1"));
  EXPECT_FALSE(policy.permits("127.0.0.2"));
  EXPECT_TRUE(policy.permits("10.200.3.4"));
  EXPECT_FALSE(policy.permits("192.168.0.1"));
  EXPECT_TRUE(policy.permits("fd01::5"));
  EXPECT_FALSE(policy.permits("::1"));
  EXPECT_TRUE(policy.permits("8.8.8.8"));
}

TEST(AddressPolicyTest, PrivateOpensEveryAddress) {
  const auto policy = AddressPolicy::from_list({"private"});
  EXPECT_TRUE(policy.permits("127.0.0.1"));
  EXPECT_TRUE(policy.permits("::1"));
}

TEST(AddressPolicyTest, EmptyListRefusesLoopback) {
  EXPECT_FALSE(AddressPolicy::from_list({}).permits("127.0.0.1"));
}

TEST(AddressPolicyTest, BadEntriesAreNamed) {
  // Each entry breaks one rule: a name instead of an address, a prefix above 32 bits, an empty
  // prefix, an IPv6 prefix above 128 bits, and an address with three parts.
  for (const char* entry : {"localhost", "10.0.0.0/33", "10.0.0.0/", "::1/129", "1.2.3"}) {
    try {
      AddressPolicy::from_list({entry});
      ADD_FAILURE() << entry << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(entry), std::string::npos) << e.what();
    }
  }
}

TEST(DashboardAddressTest, TakesHttpAndHttpsOnly) {
  EXPECT_EQ(*dashboard_address("http://ysf.example.org/index.php").value, "http://ysf.example.org/index.php");
  // The leading blank and the fragment go; the port stays.
  EXPECT_EQ(*dashboard_address(" https://xlx.example.org:8443/#top").value, "https://xlx.example.org:8443/");
  // The scheme is put in lower case, but the host keeps the letters it was typed with.
  EXPECT_EQ(*dashboard_address("HTTP://YSF.example.org/").value, "http://YSF.example.org/");
  for (const char* bad : {"", "ftp://x.example/", "file:///etc/passwd", "gopher://x/", "http://user:pw@x.example/",
                          "http://", "javascript:alert(1)"}) {
    EXPECT_FALSE(dashboard_address(bad)) << bad;
  }
}

TEST(DashboardFetcherTest, RefusesLoopbackAndPrivateNamesBeforeConnecting) {
  const DashboardFetcher fetcher(AddressPolicy::from_list({}), 2);
  for (const char* url : {"http://127.0.0.1:9/", "http://localhost:9/", "http://[::1]:9/", "http://10.0.0.1/",
                          "http://169.254.169.254/latest/meta-data/"}) {
    const auto result = fetcher.fetch(url);
    ASSERT_TRUE(result.failure) << url;
    EXPECT_EQ(result.failure->status, 400) << url;
    // The message matters as much as the status: a connection that merely failed would also give a
    // failure, but would not speak of a private network.
    EXPECT_NE(result.failure->error.find("private network"), std::string::npos) << result.failure->error;
  }
}

}  // namespace
}  // namespace corvane::service
