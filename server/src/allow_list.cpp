/*
 * Reads the allow-list line by line into a set of PeerUuid values. The first line that does not
 * parse ends the load with a path:line message, so a file yields all of its identities or none.
 */
#include "allow_list.h"

#include <fstream>
#include <string_view>

namespace velanti::platform {

std::variant<AllowList, std::string> LoadAllowList(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return "cannot open allow-list " + path;
    AllowList ids;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string_view text = line;
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string_view::npos)
            continue;
        // find_last_not_of cannot come back npos here, because a kept character was already found.
        text = text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
        if (text.front() == '#')
            continue;
        const auto id = PeerUuid::Parse(text);
        if (!id)
            return path + ":" + std::to_string(number) + ": not a device ID";
        ids.insert(*id);
    }
    return ids;
}

} // namespace velanti::platform
