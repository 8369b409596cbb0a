#include "transcription/server_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using transcription::health_url_of;
using transcription::is_loopback_host;
using transcription::speaks_widespread_api;
using transcription::split_server_url;
using transcription::UrlParts;

// What decides how an address is reached: whether a proxy may carry it (loopback or not), which form
// it is sent (the widespread API or ours) and where its health is asked.
TEST(ServerAddress, TellsHowEachAddressIsReached) {
    const struct {
        const char* url;
        const char* host;
        bool loopback;
        bool widespread;
        const char* health;
    } rows[] = {
        {"http://localhost:4999/transcribe", "localhost", true, false, "http://localhost:4999/health"},
        {"http://LocalHost:4999/transcribe", "LocalHost", true, false, "http://LocalHost:4999/health"},
        {"http://speech.localhost/v1/audio/transcriptions", "speech.localhost", true, true,
         "http://speech.localhost/health"},
        {"HTTPS://127.0.0.1:8443/v1/audio/transcriptions/", "127.0.0.1", true, true,
         "https://127.0.0.1:8443/health"},
        {"http://127.8.9.10/prefix/transcribe", "127.8.9.10", true, false, "http://127.8.9.10/health"},
        {"http://[::1]:8000/v1/audio/transcriptions", "[::1]", true, true, "http://[::1]:8000/health"},
        {"https://api.example.com/v1/audio/transcriptions", "api.example.com", false, true,
         "https://api.example.com/health"},
        {"http://127.example.com/transcribe", "127.example.com", false, false,
         "http://127.example.com/health"},
        {"http://localhost.example.com/", "localhost.example.com", false, false,
         "http://localhost.example.com/health"},
        {"http://192.168.1.20:8000/v1/audio/transcriptions?lang=en", "192.168.1.20", false, true,
         "http://192.168.1.20:8000/health"},
        {"http://user:secret@speech.example/v1/audio/translations", "speech.example", false, false,
         "http://speech.example/health"},
        {"http://speech.example", "speech.example", false, false, "http://speech.example/health"},
    };
    for (const auto& row : rows) {
        UrlParts parts;
        std::string problem;
        ASSERT_TRUE(split_server_url(row.url, parts, problem)) << row.url << ": " << problem;
        EXPECT_EQ(parts.host, row.host) << row.url;
        EXPECT_EQ(is_loopback_host(parts.host), row.loopback) << row.url;
        EXPECT_EQ(speaks_widespread_api(row.url), row.widespread) << row.url;
        EXPECT_EQ(health_url_of(row.url), row.health) << row.url;
    }
}

TEST(ServerAddress, RefusesWhatIsNotAnHttpAddress) {
    for (const char* url : {"localhost:4999/transcribe", "ftp://speech.example/", "file:///tmp/x", "http://",
                            "http://[::1/", "http://two words/", "", "//speech.example/"}) {
        UrlParts parts;
        std::string problem;
        EXPECT_FALSE(split_server_url(url, parts, problem)) << url;
        EXPECT_FALSE(problem.empty()) << url;
    }
}

}  // namespace
