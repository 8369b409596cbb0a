#include "app/exchange_failure.h"

#include <gtest/gtest.h>

namespace {

// The server as messages name it: what the person would check, never a name and password in its address.
TEST(ServerOf, NamesTheHostAndPortOnly) {
    const struct {
        const char* url;
        const char* named;
    } rows[] = {
        {"http://localhost:4999/transcribe", "localhost:4999"},
        {"https://speech.example/v1/audio/transcriptions", "speech.example"},
        {"http://[::1]:8000/v1/audio/transcriptions", "[::1]:8000"},
        {"https://someone:pass@word@speech.example:8443/v1/audio/transcriptions", "speech.example:8443"},
        {"http://speech.example?x=1", "speech.example"},
    };
    for (const auto& row : rows) EXPECT_EQ(server_of(row.url), row.named) << row.url;
}

}  // namespace
