// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/receiver_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarnfold {
namespace {

using testing::TempDir;

TEST(ReceiverAddress, TheDefaultIsTheBuildsOwnAndUsable)
{
    EXPECT_STREQ(default_receiver_url(), POLLENWICK_RECEIVER_URL);
    EXPECT_EQ(receiver_url_problem(default_receiver_url()), std::nullopt);
}

// The settings file may name another copy; anything but a plain web address
// a phone can open safely is ignored, said once in the log.
TEST(ReceiverAddress, AnAddressInTheSettingsIsUsedOnlyWhenItIsSafe)
{
    const std::string at_limit = "https://example.org/" + std::string(MAX_RECEIVER_URL_BYTES - 20, 'a');
    struct Case {
        const char* label;
        std::optional<std::string> content;  // the settings file; none: no file
        std::optional<std::string> used;     // none: the default
    };
    const Case cases[] = {
        {"no settings file", std::nullopt, std::nullopt},
        {"no such member", R"({"uiLocale": "es"})", std::nullopt},
        {"an organisation's copy", R"({"receiverUrl": "https://files.example.org/pollenwick/receive/"})",
         "https://files.example.org/pollenwick/receive/"},
        {"port, query and fragment", R"({"receiverUrl": "https://example.org:8443/r?lang=es#top"})",
         "https://example.org:8443/r?lang=es#top"},
        {"a copy on this computer", R"({"receiverUrl": "http://localhost:8085/"})", "http://localhost:8085/"},
        {"the loopback address", R"({"receiverUrl": "http://127.0.0.1:8085/receive"})",
         "http://127.0.0.1:8085/receive"},
        {"as long as allowed", R"({"receiverUrl": ")" + at_limit + R"("})", at_limit},
        {"plain http elsewhere", R"({"receiverUrl": "http://example.org/receive"})", std::nullopt},
        {"a name that only starts like localhost", R"({"receiverUrl": "http://localhost.example.org/"})",
         std::nullopt},
        {"script", R"x({"receiverUrl": "javascript:alert(1)"})x", std::nullopt},
        {"data", R"({"receiverUrl": "data:text/html,<b>hi</b>"})", std::nullopt},
        {"another scheme", R"({"receiverUrl": "ftp://example.org/receive"})", std::nullopt},
        {"relative path", R"({"receiverUrl": "/receive"})", std::nullopt},
        {"no scheme", R"({"receiverUrl": "example.org/receive"})", std::nullopt},
        {"scheme-relative", R"({"receiverUrl": "//example.org/receive"})", std::nullopt},
        {"no host", R"({"receiverUrl": "https:///receive"})", std::nullopt},
        {"user and password", R"({"receiverUrl": "https://user:secret@example.org/"})", std::nullopt},
        {"a bad escape", R"({"receiverUrl": "https://example.org/%zz"})", std::nullopt},
        {"one byte too long", R"({"receiverUrl": ")" + at_limit + R"(a"})", std::nullopt},
        {"huge", R"({"receiverUrl": "https://example.org/)" + std::string(100'000, 'a') + R"("})", std::nullopt},
        {"a line feed", R"({"receiverUrl": "https://example.org/\n"})", std::nullopt},
        {"a NUL", R"({"receiverUrl": "https://example.org/\u0000evil"})", std::nullopt},
        {"a C1 control", R"({"receiverUrl": "https://example.org/\u0085"})", std::nullopt},
        {"a bidirectional override", R"({"receiverUrl": "https://example.org/\u202Egpj.exe"})", std::nullopt},
        {"a blank around it", R"({"receiverUrl": " https://example.org/"})", std::nullopt},
        {"empty", R"({"receiverUrl": ""})", std::nullopt},
        {"a number", R"({"receiverUrl": 42})", std::nullopt},
        {"null", R"({"receiverUrl": null})", std::nullopt},
        {"an object", R"({"receiverUrl": {"url": "https://example.org/"}})", std::nullopt},
        {"a list", R"({"receiverUrl": ["https://example.org/"]})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        const auto path = home.path() / "settings.json";
        if (c.content) home.write("settings.json", *c.content);
        testing::LogCapture log;
        EXPECT_EQ(receiver_url(SettingsFile(path)), c.used.value_or(default_receiver_url()));
        const bool ignored = c.content && c.content->find("receiverUrl") != std::string::npos && !c.used;
        const std::vector<QString> lines = log.messages("tarnfold.receiver_address");
        ASSERT_EQ(lines.size(), ignored ? 1u : 0u);
        if (ignored) {
            EXPECT_TRUE(lines[0].startsWith("receiverUrl de " + QString::fromStdString(path.string()) + " no usada ("))
                << lines[0].toStdString();
            EXPECT_TRUE(lines[0].endsWith(QStringLiteral("); se muestra ") + default_receiver_url()))
                << lines[0].toStdString();
        }
    }
}

}  // namespace
}  // namespace tarnfold
