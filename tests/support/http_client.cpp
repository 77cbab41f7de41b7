/*
 * Runs one HTTP request per call through a fresh libcurl easy handle and gathers the answer in an
 * HttpResponse. libcurl hands over body and header lines through the two callbacks, which write
 * straight into that response while the transfer runs; status and content type are asked for
 * afterwards. http_request is a short form that fills an HttpCall and passes it on. The stalled
 * client goes round libcurl and uses a bare socket, because it must leave the answer unread.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace test {
namespace {

// libcurl may call this many times for one body, so it appends. Returning any number other than
// the bytes received would make libcurl abort the transfer.
std::size_t collect(char *data, std::size_t size, std::size_t count, void *body) {
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

// Each header line of the answer, as (lower-case name, value).
std::size_t collect_header(char *data, std::size_t size, std::size_t count, void *headers) {
    const std::string line(data, size * count);
    const std::size_t colon = line.find(':');
    // The status line and the blank line that ends the headers normally hold no colon and are
    // skipped. "Content-Type: text/html" with its line end becomes ("content-type", "text/html");
    // a colon inside the value stays there, since only the first one splits.
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        static_cast<std::vector<std::pair<std::string, std::string>> *>(headers)->emplace_back(name, value);
    }
    return size * count;
}

}  // namespace

// Compares exactly, and the stored names are in lower case, so a name given with capitals finds
// nothing.
std::string HttpResponse::header(const std::string &name) const {
    for (const auto &[key, value] : headers) {
        if (key == name) return value;
    }
    return {};
}

// nullopt means that the transfer itself failed. An error status such as 404 is still an answer
// and is returned with its body.
std::optional<HttpResponse> http_call(const HttpCall &call) {
    // The static runs libcurl's global set-up once, at the first call, even when several threads
    // arrive together.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return std::nullopt;
    CURL *curl = curl_easy_init();
    if (curl == nullptr) return std::nullopt;
    HttpResponse response;
    curl_slist *headers = nullptr;
    for (const std::string &header : call.headers) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    // Keeps proxy settings in the environment from diverting the tests' requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, call.timeout_s);
    // Stops libcurl from using signals for its time-outs, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!call.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, call.ca_file.c_str());
    // Changing the method name alone would leave libcurl waiting for a body that an answer to HEAD
    // does not have.
    if (call.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // POST and PUT take this path even with an empty body, so that they announce a length of 0.
    if (!call.body.empty() || call.method == "POST" || call.method == "PUT") {
        // libcurl keeps the pointer and does not copy, so call.body must outlive the transfer. The
        // explicit size lets a body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
    }
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        const char *type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        // The string belongs to the curl handle, so it is copied before the clean-up. It is null
        // when the answer has no Content-Type.
        if (type != nullptr) response.content_type = type;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return std::nullopt;
    return response;
}

std::optional<HttpResponse> http_request(const std::string &method, const std::string &url, const std::string &body,
                                         long timeout_s) {
    HttpCall call{method, url, body, {}, timeout_s, {}};
    if (!body.empty()) call.headers.push_back("Content-Type: application/json");
    return http_call(call);
}

int stalled_http_client(const char *address, unsigned port, const std::string &path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    // Set before connect, because the receive window is negotiated as the connection is made. A
    // small buffer fills early, and the server's sends then back up.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &target.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bridge\r\n\r\n";
    // Without this flag, a server that has already closed the connection could end the test
    // process with SIGPIPE.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

}  // namespace test
