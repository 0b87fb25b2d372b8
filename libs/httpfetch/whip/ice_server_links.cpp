/*
 * Extracts STUN/TURN servers from Link header values. For each value, ParseIceServerLinks drives a
 * LinkReader, which is a position cursor. ReadLink reads one "<uri>; name=value" link through that
 * cursor and consumes the comma that follows it. When the syntax breaks, SkipToNextLink moves past
 * the next top-level comma, so the later links in the same value still count. A parsed link is
 * kept only if its rel contains ice-server, its URI has a stun, turn or turns scheme, and any
 * credential-type it has is "password".
 */
#include "ice_server_links.h"

#include <cctype>
#include <string_view>

namespace velanti::whip {
namespace {

// Only space and tab are blanks between tokens.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A cursor over one header value with the few token rules RFC 8288 needs.
class LinkReader {
public:
    explicit LinkReader(std::string_view text) : text_(text) {}

    // Blanks are skipped first, so trailing whitespace counts as the end.
    bool AtEnd() {
        SkipBlanks();
        return pos_ >= text_.size();
    }
    bool Take(char c) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // "<" URI-Reference ">"
    bool TakeTarget(std::string& uri) {
        if (!Take('<'))
            return false;
        // The URI runs to the first '>', with no escaping. Any blanks inside the brackets are
        // kept.
        const size_t end = text_.find('>', pos_);
        if (end == std::string_view::npos)
            return false;
        uri.assign(text_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return true;
    }
    // token [ "=" ( token / quoted-string ) ]
    bool TakeParameter(std::string& name, std::string& value) {
        SkipBlanks();
        const size_t start = pos_;
        while (pos_ < text_.size() && IsTokenChar(text_[pos_]))
            ++pos_;
        if (pos_ == start)
            return false;
        name = Lower(text_.substr(start, pos_ - start));
        value.clear();
        // A parameter without "=" gets an empty value, so ";rel" gives name "rel" and value "".
        if (!Take('='))
            return true;
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == '"')
            return TakeQuoted(value);
        const size_t valueStart = pos_;
        while (pos_ < text_.size() && IsTokenChar(text_[pos_]))
            ++pos_;
        value.assign(text_.substr(valueStart, pos_ - valueStart));
        return true;
    }
    // Skips to just after the next comma outside quotes and angle brackets (or to the end).
    void SkipToNextLink() {
        bool quoted = false, bracketed = false;
        for (; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (quoted && c == '\\') {
                ++pos_;
            } else if (c == '"' && !bracketed) {
                quoted = !quoted;
            } else if (!quoted && c == '<') {
                bracketed = true;
            } else if (!quoted && c == '>') {
                bracketed = false;
            } else if (!quoted && !bracketed && c == ',') {
                ++pos_;
                return;
            }
        }
    }

private:
    static bool IsTokenChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    }
    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
    }
    bool TakeQuoted(std::string& value) {
        ++pos_; // opening quote
        for (; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            // A backslash takes the next character literally. A backslash in the last position is
            // kept as itself.
            if (c == '\\' && pos_ + 1 < text_.size())
                ++pos_;
            value += text_[pos_];
        }
        return false; // unterminated
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// rel may list several relation types separated by spaces, each compared without regard to case.
// For example, "preload ICE-Server" matches "ice-server". Empty pieces from doubled spaces match
// nothing.
bool HasRelation(const std::string& relations, std::string_view wanted) {
    size_t start = 0;
    while (start < relations.size()) {
        size_t end = relations.find(' ', start);
        if (end == std::string::npos)
            end = relations.size();
        if (Lower(std::string_view(relations).substr(start, end - start)) == wanted)
            return true;
        start = end + 1;
    }
    return false;
}

// Only six characters are lowered, which is enough for "turns:". Something must follow the scheme,
// so a bare "stun:" is rejected.
bool IceScheme(const std::string& uri) {
    const std::string lower = Lower(uri.substr(0, 6));
    for (std::string_view scheme : {"stun:", "turn:", "turns:"})
        if (lower.rfind(scheme, 0) == 0 && uri.size() > scheme.size())
            return true;
    return false;
}

// One link: "<uri>" then ";"-separated parameters. Returns false when its syntax is broken.
bool ReadLink(LinkReader& reader, std::string& uri, std::string& rel, std::string& username,
              std::string& credential, std::string& credentialType) {
    if (!reader.TakeTarget(uri))
        return false;
    while (reader.Take(';')) {
        std::string name, value;
        if (!reader.TakeParameter(name, value))
            return false;
        // The first occurrence of a parameter wins (RFC 8288 section 3).
        std::string* target = name == "rel"               ? &rel
                              : name == "username"        ? &username
                              : name == "credential"      ? &credential
                              : name == "credential-type" ? &credentialType
                                                          : nullptr;
        if (target != nullptr && target->empty())
            *target = value;
    }
    // After the parameters, the link must either end the value or be followed by a comma, which is
    // taken here. Stray text, such as a second "<...>" without a comma, counts as broken syntax.
    return reader.AtEnd() || reader.Take(',');
}

} // namespace

std::vector<IceServer> ParseIceServerLinks(const std::vector<std::string>& linkValues,
                                           size_t limit) {
    std::vector<IceServer> servers;
    for (const std::string& value : linkValues) {
        LinkReader reader(value);
        // The limit is checked before each link, so a limit of 0 returns nothing. Once the limit
        // is reached, later values are still visited but nothing more is read from them.
        while (!reader.AtEnd() && servers.size() < limit) {
            std::string uri, rel, username, credential, credentialType;
            if (!ReadLink(reader, uri, rel, username, credential, credentialType)) {
                reader.SkipToNextLink();
                continue;
            }
            // A well-formed link that fails a filter is simply dropped, because the reader already
            // sits past its comma.
            if (!HasRelation(rel, "ice-server") || !IceScheme(uri))
                continue;
            // A link with no credential-type is accepted. Any value that is given is compared
            // without regard to case.
            if (!credentialType.empty() && Lower(credentialType) != "password")
                continue;
            servers.push_back({uri, username, credential});
        }
    }
    return servers;
}

} // namespace velanti::whip
