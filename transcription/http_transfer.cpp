#include "transcription/http_transfer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "platform/connection_refused.h"
#include "transcription/transcription_reply.h"

namespace transcription_detail {

using transcription::Ending;
using transcription::ExchangeOutcome;
using transcription::ExchangeWatch;
using transcription::header_cap;
using transcription::reply_cap;

namespace {

// Long enough for a busy machine to accept a loopback connection, short enough that a missing server
// does not stall the dictation loop.
constexpr long connect_timeout_seconds = 10;

using Clock = std::chrono::steady_clock;

// Where the body sink puts what arrives.
struct ReplySink {
    std::string body;
    bool over_cap = false;
    std::size_t header_bytes = 0;
    bool headers_over_cap = false;
    CURL* handle = nullptr;
    const std::function<bool(long)>* reply_head = nullptr;  // perform_post's; may be empty
    bool refused_at_head = false;                           // reply_head ended the transfer
};

// Body sink handed to the HTTP library: appends size * count bytes from data to the ReplySink that sink
// points to and returns size * count. A block that would take the body past reply_cap is appended only up
// to the cap; the sink is then marked over_cap and 0 is returned, which stops the transfer.
std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* sink) noexcept {
    auto& into = *static_cast<ReplySink*>(sink);
    const std::size_t bytes = size * count;
    const std::size_t kept = std::min(bytes, reply_cap - into.body.size());
    // Grown here rather than by append, so the buffer doubles up to the cap but never past it.
    const std::size_t needed = into.body.size() + kept;
    if (needed > into.body.capacity())
        into.body.reserve(std::min(reply_cap, std::max(needed, 2 * into.body.capacity())));
    into.body.append(data, kept);
    if (kept < bytes) {
        into.over_cap = true;
        return 0;  // stops the transfer
    }
    return bytes;
}

// What the progress callback needs between its calls.
struct Watching {
    const ExchangeWatch& watch;
    CURL* handle;
    const ReplySink& sink;
    curl_off_t last_sent = -1;
    curl_off_t last_received = -1;
    Clock::time_point last_byte_at = Clock::now();     // the last byte either way
    Clock::time_point upload_moved_at = Clock::now();  // the last request byte
    bool told_stalled = false;                         // about the stall going on now
    bool told_trickle = false;
    std::size_t judged_size = 0;  // the body size last checked for a whole document
    bool whole = false;           // the body is a whole document, so the transfer was ended here
};

// A reply that is a whole JSON document is complete whatever the connection does next; checked when bytes
// stop coming (the server may keep the connection open with no length announced) and before a stop, which
// would otherwise throw away a reply that had all arrived.
bool body_is_whole(Watching& watching) {
    if (watching.sink.body.size() == watching.judged_size) return false;
    watching.judged_size = watching.sink.body.size();
    watching.whole = is_whole_json(watching.sink.body);
    return watching.whole;
}

// The library calls this about once a second while idle, more often while bytes move, and on the next
// turn of its loop when a signal interrupts its wait.
int on_progress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) noexcept {
    auto& watching = *static_cast<Watching*>(data);
    const ExchangeWatch& watch = watching.watch;
    try {
        if (watch.stop_requested && watch.stop_requested()) {
            body_is_whole(watching);
            return 1;
        }
        const auto now = Clock::now();
        const bool moved = sent != watching.last_sent || received != watching.last_received;
        if (sent != watching.last_sent) watching.upload_moved_at = now;
        watching.last_sent = sent;
        watching.last_received = received;
        if (moved) {
            watching.last_byte_at = now;
            watching.told_stalled = false;
        } else {
            curl_off_t announced = -1;
            curl_easy_getinfo(watching.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced < 0 && body_is_whole(watching)) return 1;
        }
        const bool stalled = !watching.told_stalled && now - watching.last_byte_at >= watch.patience;
        const bool trickle =
            !watching.told_trickle && received > 0 && now - watching.upload_moved_at >= watch.patience;
        if (stalled || trickle) {
            watching.told_stalled = watching.told_trickle = true;
            if (watch.still_waiting) watch.still_waiting(received);
        }
    } catch (...) {
        return 1;  // an exception cannot cross the library's C frames; stopping is the safe side
    }
    return 0;
}

// A trace line as it may be shown, since standard error is often kept in logs or shared: the value of any
// authorization header of the request (the server's key, a proxy's password) left out, and so is a name
// and password in an address the library notes (a proxy variable's "http://name:password@host").
std::string without_credentials(curl_infotype type, std::string line) {
    if (type == CURLINFO_HEADER_OUT) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) return line;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name.ends_with("authorization") ? line.substr(0, colon) + ": (left out)" : line;
    }
    for (std::size_t scheme = line.find("://"); scheme != std::string::npos;
         scheme = line.find("://", scheme + 3)) {
        const std::size_t host = scheme + 3;
        const std::size_t at = line.find('@', host);
        if (at != std::string::npos && at < line.find_first_of("/ '\"", host))
            line.replace(host, at - host, "(left out)");
    }
    return line;
}

// Hands the library's trace to the watch a line at a time, with the marks its own verbose output uses.
int on_trace(CURL*, curl_infotype type, char* data, std::size_t size, void* user) noexcept {
    const char* mark = type == CURLINFO_TEXT         ? "* "
                       : type == CURLINFO_HEADER_IN  ? "< "
                       : type == CURLINFO_HEADER_OUT ? "> "
                                                     : nullptr;
    if (mark == nullptr) return 0;
    const auto& trace = static_cast<const ExchangeWatch*>(user)->trace;
    try {
        const std::string_view text(data, size);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
            if (end == std::string_view::npos) end = text.size();
            if (end > start && text[end - 1] == '\r') --end;
            std::string line(text.substr(start, end - start));
            trace(mark + without_credentials(type, std::move(line)));
            start = next;
        }
    } catch (...) {
        // A lost trace line is no reason to stop the transfer.
    }
    return 0;
}

// Counts the reply's header bytes and stops the transfer past header_cap; at the blank line that ends the
// head of the reply proper, asks reply_head whether to go on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* sink) noexcept {
    auto& into = *static_cast<ReplySink*>(sink);
    const std::size_t bytes = size * count;
    into.header_bytes += bytes;
    if (into.header_bytes > header_cap) {
        into.headers_over_cap = true;
        return 0;
    }
    const bool head_ends =
        (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
    if (head_ends && into.reply_head != nullptr && *into.reply_head) {
        long status = 0;
        curl_easy_getinfo(into.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            try {
                into.refused_at_head = !(*into.reply_head)(status);
            } catch (...) {
                into.refused_at_head = true;  // can't cross the library's C frames; stopping is the safe side
            }
            if (into.refused_at_head) return 0;
        }
    }
    return bytes;
}

Ending ending_of(CURLcode result, CURL* handle, const ReplySink& sink, const Watching& watching) {
    switch (result) {
        case CURLE_OK:
            return Ending::answered;
        case CURLE_ABORTED_BY_CALLBACK:
            return watching.whole ? Ending::answered : Ending::stopped;
        case CURLE_WRITE_ERROR:
            if (sink.refused_at_head) return Ending::stopped;
            if (sink.headers_over_cap) return Ending::headers_over_cap;
            return sink.over_cap ? Ending::over_cap : Ending::failed;
        case CURLE_OUT_OF_MEMORY:
            // While the headers arrive, this is the library refusing one header line over its own limit.
            return sink.body.empty() && sink.header_bytes > 0 ? Ending::headers_over_cap : Ending::failed;
        case CURLE_COULDNT_CONNECT: {
            long os_error = 0;
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
            return is_connection_refused(os_error) ? Ending::refused : Ending::not_connected;
        }
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_OPERATION_TIMEDOUT:  // the only time limit set is the one on connecting
            return Ending::not_connected;
        case CURLE_READ_ERROR:
            return Ending::unreadable_file;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return Ending::dropped;
        default:
            return Ending::failed;
    }
}

void take_figures(CURL* handle, ExchangeOutcome& outcome) {
    curl_off_t value = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    if (curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &value) == CURLE_OK) outcome.bytes_sent = value;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &value) == CURLE_OK)
        outcome.upload_size = value;
    if (curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &value) == CURLE_OK)
        outcome.bytes_received = value;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value) == CURLE_OK)
        outcome.reply_size = value;
}

// One plain field of the form.
CURLcode add_field(curl_mime* form, const char* name, const std::string& value) {
    curl_mimepart* part = curl_mime_addpart(form);
    if (part == nullptr) return CURLE_OUT_OF_MEMORY;
    const CURLcode result = curl_mime_name(part, name);
    return result == CURLE_OK ? curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED) : result;
}

// The one form both uploads of a take send to `server`: its API's, chosen by its address. The part's type
// is said outright: the library would guess it from a finished file's name (nothing it knows for ".wav",
// so application/octet-stream) but give a streamed part none.
CURLcode attach_form(CURL* handle, const transcription::Endpoint& server, const AudioPart& source,
                     curl_mime*& form) {
    const bool widespread = transcription::speaks_widespread_api(server.url);
    form = curl_mime_init(handle);
    curl_mimepart* part = form == nullptr ? nullptr : curl_mime_addpart(form);
    if (part == nullptr) return CURLE_OUT_OF_MEMORY;
    CURLcode result = curl_mime_name(part, widespread ? "file" : "audio");
    if (result != CURLE_OK) return result;
    if (source.read == nullptr) {
        // Checks the file can be read, notes its size and names the part after it.
        result = curl_mime_filedata(part, source.file_path.c_str());
    } else {
        result = curl_mime_filename(part, source.file_name.c_str());
        // An unknown size (-1) makes the library send the body in chunks as it is read.
        if (result == CURLE_OK)
            result = curl_mime_data_cb(part, -1, source.read, nullptr, nullptr, source.read_data);
    }
    // Servers of the widespread API tell formats apart by the type or the name; ours reads any WAV.
    if (result == CURLE_OK)
        result = curl_mime_type(part, widespread ? "audio/wav" : "application/octet-stream");
    if (widespread) {
        if (result == CURLE_OK) result = add_field(form, "model", server.model);
        if (result == CURLE_OK) result = add_field(form, "response_format", "json");
    }
    if (result == CURLE_OK) result = curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    return result;
}

}  // namespace

Transfer::Transfer(const transcription::Endpoint& server, const std::string& url)
    : handle_(curl_easy_init()) {
    if (handle_ == nullptr) return;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    // A server on this machine is reached directly: a proxy named in the environment (http_proxy,
    // all_proxy) would only break the request, or carry the person's voice off the machine. Another
    // host is reached the way the environment says, as the person's other programs reach it.
    transcription::UrlParts parts;
    std::string problem;
    if (!transcription::split_server_url(url, parts, problem) || transcription::is_loopback_host(parts.host))
        curl_easy_setopt(handle_, CURLOPT_PROXY, "");
    if (!server.api_key.empty()) add_header("Authorization: Bearer " + server.api_key);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    // Left to itself the library swaps SIGPIPE's disposition for each transfer and back, which two threads
    // doing so at once can leave wrong for the process; the program ignores SIGPIPE from the start anyway,
    // and the library sends with the flags that keep a broken connection from raising it.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_text_);
}

Transfer::~Transfer() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    curl_slist_free_all(headers_);
}

void Transfer::add_header(const std::string& line) {
    curl_slist* longer = curl_slist_append(headers_, line.c_str());
    if (longer == nullptr) return;  // out of memory: the request goes without it and the server says so
    headers_ = longer;
    if (handle_ != nullptr) curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
}

std::string Transfer::failure(CURLcode result) const {
    return error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result);
}

ExchangeOutcome perform_post(const transcription::Endpoint& server, const AudioPart& part,
                             const ExchangeWatch& watch, const std::function<bool(long)>& reply_head) {
    ExchangeOutcome outcome;
    // Freed after the handle, which refers to it until it is cleaned up.
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(nullptr, curl_mime_free);
    Transfer transfer(server, server.url);
    CURL* handle = transfer.handle();
    if (handle == nullptr) {
        outcome.library_error = "the HTTP library could not create a transfer handle";
        return outcome;
    }
    curl_mime* made = nullptr;
    const CURLcode formed = attach_form(handle, server, part, made);
    form.reset(made);
    if (formed != CURLE_OK) {
        outcome.ending = formed == CURLE_READ_ERROR ? Ending::unreadable_file : Ending::failed;
        outcome.library_error = transfer.failure(formed);
        return outcome;
    }
    ReplySink sink;
    sink.handle = handle;
    sink.reply_head = &reply_head;
    // An empty Expect header keeps the library from asking for "100-continue" on large files and then
    // pausing before the body; the server never sends the interim reply.
    transfer.add_header("Expect:");
    for (const std::string& line : part.headers) transfer.add_header(line);
    Watching watching{watch, handle, sink};

    if (watch.trace) {
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, on_trace);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &watch);
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watching);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(handle);
    outcome.ending = ending_of(result, handle, sink, watching);
    outcome.connection_failed = result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR;
    if (result != CURLE_OK) outcome.library_error = transfer.failure(result);
    take_figures(handle, outcome);

    outcome.body = std::move(sink.body);
    return outcome;
}

}  // namespace transcription_detail
