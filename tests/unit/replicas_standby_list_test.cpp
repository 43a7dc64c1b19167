// ReadParams split into one parameter set per standby, and WAL positions.
#include <gtest/gtest.h>

#include "replicas/lsn.h"
#include "replicas/standby_list.h"

namespace {

TEST(StandbyListTest, OneTargetPerHost) {
  struct Case {
    std::string params;
    std::vector<std::string> names;
    std::vector<std::string> params_hold;  // in every target's params
  };
  const Case cases[] = {
      {"host=a port=1 dbname=d", {"a:1"}, {"host='a'", "port='1'", "dbname='d'"}},
      {"host=a,b port=1,2 user=u", {"a:1", "b:2"}, {"user='u'"}},
      {"host=a,b port=7", {"a:7", "b:7"}, {"port='7'"}},
      {"host=a,b", {"a:", "b:"}, {}},
      {"postgresql://u@a:1,b:2/d?target_session_attrs=standby",
       {"a:1", "b:2"},
       {"user='u'", "dbname='d'", "target_session_attrs='standby'"}},
      // A timeout the operator gives is kept, not replaced.
      {"host=a connect_timeout=9", {"a:"}, {"connect_timeout='9'", "tcp_user_timeout='10000'"}},
      {"host=a password=it\\'s", {"a:"}, {"password='it\\'s'"}},
  };
  for (const Case& c : cases) {
    auto [targets, err] = replicas::SplitStandbys(c.params);
    ASSERT_FALSE(err) << c.params << ": " << err.text();
    ASSERT_EQ(targets.size(), c.names.size()) << c.params;
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(targets[i].name, c.names[i]) << c.params;
      for (const std::string& part : c.params_hold) {
        EXPECT_NE(targets[i].params.find(part), std::string::npos)
            << c.params << " -> " << targets[i].params << " lacks " << part;
      }
      EXPECT_EQ(targets[i].params.find(","), std::string::npos) << targets[i].params;
    }
  }
}

TEST(StandbyListTest, TimeoutsAreAddedWhenMissing) {
  auto [targets, err] = replicas::SplitStandbys("host=a");
  ASSERT_FALSE(err);
  EXPECT_NE(targets[0].params.find("connect_timeout='2'"), std::string::npos);
  EXPECT_NE(targets[0].params.find("tcp_user_timeout='10000'"), std::string::npos);
}

TEST(StandbyListTest, UnreadableParamsAreErrors) {
  for (const char* params : {"host=a,b port=1,2,3", "host", "nosuchkey=1"}) {
    auto [targets, err] = replicas::SplitStandbys(params);
    EXPECT_TRUE(err) << params;
    EXPECT_EQ(err.text().rfind("ReadParams: ", 0), 0u) << err.text();
    EXPECT_TRUE(targets.empty());
  }
}

TEST(LsnTest, TextFormsRoundTripAndOthersAreRefused) {
  for (const char* text : {"0/0", "16/B374D848", "FFFFFFFF/FFFFFFFF", "0/1"}) {
    auto lsn = replicas::ParseLsn(text);
    ASSERT_TRUE(lsn.has_value()) << text;
    EXPECT_EQ(replicas::FormatLsn(*lsn), text);
  }
  EXPECT_EQ(replicas::ParseLsn("16/b374d848"), replicas::ParseLsn("16/B374D848"));
  EXPECT_LT(*replicas::ParseLsn("1/FFFFFFFF"), *replicas::ParseLsn("2/0"));
  for (const char* bad : {"", "/", "0/", "/0", "1/2/3", "0/123456789", "0/0'", "x/0", "paramsdb",
                          "0/0; DROP TABLE t"}) {
    EXPECT_FALSE(replicas::ParseLsn(bad).has_value()) << bad;
  }
}

}  // namespace
