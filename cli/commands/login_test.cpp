// login, logout and stores in-process: the token is proven before it is saved, and the saved
// stores are what the configuration file holds.
#include "commands/login.h"

#include <gmock/gmock.h>

#include "command_fixture.h"
#include "config/config.h"

namespace mw {
namespace {

// Runs login, stores and logout through the command fixture against a scripted network, then reads
// the configuration file back. SetUp removes both environment variables, so token and address can
// only come from flags, the prompt or a saved store, and scripts the store answer that login asks
// for.
class LoginTest : public CommandTest {
protected:
    void SetUp() override {
        env.erase("MERROWICK_TOKEN");
        env.erase("MERROWICK_API");
        net.on("GET", "/store", 200,
               R"({"store": {"name": "Harbour Goods", "handle": "harbour", "url": "https://harbour.test"},
                   "themes": [{"id": "1"}, {"id": "2"}]})");
    }
    // Loads the file again on every call, so a check sees what the last command left on disk.
    Config saved() { return loadConfig(env["MERROWICK_CONFIG"]); }
};

TEST_F(LoginTest, APastedTokenIsTrimmedProvenAndSaved) {
    // The blanks and the line end have to go before the token is used: the header below carries
    // exactly mwt_pasted.
    in.str("  mwt_pasted \n");
    EXPECT_EQ(run({"login", "--api", kAPI}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "Paste the token (mwt_\xE2\x80\xA6) from Appearance \xE2\x86\x92 Themes \xE2\x86\x92 Developer access: "
              "Logged in to Harbour Goods (https://harbour.test) as \"harbour\". 2 themes in the store.\n");
    ASSERT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(net.sent[0].line, "GET /v1/store");
    EXPECT_EQ(net.sent[0].request.privateHeaders[0].second, "Bearer mwt_pasted");
    Config c = saved();
    EXPECT_EQ(c.Default, "harbour");
    EXPECT_EQ(c.Stores["harbour"].Token, "mwt_pasted");
    EXPECT_EQ(c.Stores["harbour"].API, kAPI);

    // Logging in to a second store keeps harbour as the default, which the star in the listing
    // marks. The first login had no --store and took its name from the handle in the answer.
    EXPECT_EQ(run({"login", "--api", kAPI, "--token", "mwt_second", "--store", "b"}), 0) << err.str();
    EXPECT_EQ(run({"stores"}), 0);
    EXPECT_EQ(out.str(), "  b  https://store.test/v1\n* harbour  https://store.test/v1\n");
    EXPECT_EQ(run({"logout"}), 0);
    EXPECT_EQ(out.str(), "Forgot \"harbour\". Revoke the token in the store admin if nobody uses it any more.\n");
    // Forgetting the default store leaves the default empty; b stays saved but is not promoted.
    EXPECT_EQ(saved().Default, "");
    EXPECT_EQ(saved().names(), std::vector<std::string>{"b"});
}

TEST_F(LoginTest, NothingIsSavedForATokenThatIsNotOneOrIsRefused) {
    EXPECT_EQ(run({"login", "--api", kAPI, "--token", "abc"}), 1);
    EXPECT_EQ(err.str(), "Error: a theme token starts with mwt_\n");
    EXPECT_TRUE(net.sent.empty());

    // Takes the place of the 200 from SetUp: this token passes the prefix check and is turned down
    // by the store.
    net.on("GET", "/store", 401, R"({"error": "invalid or missing theme token"})");
    EXPECT_EQ(run({"login", "--api", kAPI, "--token", "mwt_revoked"}), 1);
    EXPECT_EQ(err.str(), "Error: invalid or missing theme token\n");
    EXPECT_TRUE(saved().Stores.empty());
}

}  // namespace
}  // namespace mw
