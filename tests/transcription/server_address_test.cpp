#include "transcription/server_address.h"

#include <gtest/gtest.h>

namespace {

// Whether a proxy may carry the takes (not to this machine), which form they go in, and where the health
// is asked: decided by the address alone.
TEST(ServerAddress, TellsHowEachAddressIsReached) {
    const struct {
        const char* url;
        bool loopback;
        bool widespread;
        const char* health;
    } rows[] = {
        {"http://LocalHost:4999/transcribe", true, false, "http://LocalHost:4999/health"},
        {"http://speech.localhost/v1/audio/transcriptions/", true, true, "http://speech.localhost/health"},
        {"HTTPS://127.8.9.10:8443/v1/audio/transcriptions", true, true, "https://127.8.9.10:8443/health"},
        {"http://[::1]:8000/prefix/transcribe", true, false, "http://[::1]:8000/health"},
        {"http://127.example.com/v1/audio/transcriptions?x=1", false, true, "http://127.example.com/health"},
        {"http://localhost.example.com/", false, false, "http://localhost.example.com/health"},
        {"http://name:secret@speech.example/v1/audio/translations", false, false,
         "http://speech.example/health"},
    };
    for (const auto& row : rows) {
        transcription::UrlParts parts;
        std::string problem;
        ASSERT_TRUE(transcription::split_server_url(row.url, parts, problem)) << row.url << ": " << problem;
        EXPECT_EQ(transcription::is_loopback_host(parts.host), row.loopback) << row.url;
        EXPECT_EQ(transcription::speaks_widespread_api(row.url), row.widespread) << row.url;
        EXPECT_EQ(transcription::health_url_of(row.url), row.health) << row.url;
    }
}

}  // namespace
