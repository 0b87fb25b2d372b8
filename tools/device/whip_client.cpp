#include "whip_client.h"

#include <curl/curl.h>

#include <cctype>

namespace device {
namespace {

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t KeepLocation(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    static const std::string kName = "location:";
    if (line.size() > kName.size()) {
        std::string head = line.substr(0, kName.size());
        for (char& c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == kName) {
            std::string value = line.substr(kName.size());
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
                value.erase(value.begin());
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
                value.pop_back();
            *static_cast<std::string*>(user) = value;
        }
    }
    return size * count;
}

// RFC 9725 §4.2: the Location may be relative to the endpoint URL.
std::string Resolve(const std::string& endpoint, const std::string& location) {
    if (location.empty() || location.find("://") != std::string::npos)
        return location;
    CURLU* url = curl_url();
    std::string result = location;
    if (curl_url_set(url, CURLUPART_URL, endpoint.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK) {
            result = full;
            curl_free(full);
        }
    }
    curl_url_cleanup(url);
    return result;
}

} // namespace

WhipReply PostWhipOffer(const std::string& endpoint, const std::string& offer) {
    WhipReply reply;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        reply.error = "libcurl does not start";
        return reply;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/sdp");
    std::string location;
    curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, offer.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(offer.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepLocation);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &location);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK)
        reply.error = curl_easy_strerror(result);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.location = Resolve(endpoint, location);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

bool DeleteWhipResource(const std::string& location) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return false;
    std::string ignored;
    curl_easy_setopt(curl, CURLOPT_URL, location.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ignored);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    const bool sent = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return sent && status >= 200 && status < 300;
}

} // namespace device
